#include "install/runtimes.h"

#include "install/shell_library.h"

namespace brenlo::install {
namespace {

constexpr char kHysteriaUnit[] = R"UNIT([Unit]
Description=Hysteria 2 server
Documentation=https://v2.hysteria.network/
After=network-online.target
Wants=network-online.target

[Service]
Type=simple
ExecStart=/usr/local/bin/hysteria server --config /etc/hysteria/config.yaml
WorkingDirectory=/etc/hysteria
Restart=on-failure
RestartSec=5
LimitNOFILE=1048576

[Install]
WantedBy=multi-user.target
)UNIT";

constexpr char kXrayUnit[] = R"UNIT([Unit]
Description=Xray-core instance %i
Documentation=https://xtls.github.io/
After=network-online.target
Wants=network-online.target

[Service]
Type=simple
ExecStart=/usr/local/bin/xray run -config /usr/local/etc/xray/%i.json
Restart=on-failure
RestartSec=5
LimitNOFILE=1048576
NoNewPrivileges=true

[Install]
WantedBy=multi-user.target
)UNIT";

// "amd64:HEX arm64:HEX" for one version, as brenlo_install_runtime takes it.
std::string Sums(const RuntimeSpec& spec, const std::string& version) {
  std::string out;
  for (const char* arch : {"amd64", "arm64"}) {
    const auto it = spec.sha256.find(version + "/" + arch);
    if (it == spec.sha256.end() || it->second.empty()) continue;
    out += (out.empty() ? "" : " ") + std::string(arch) + ":" + it->second;
  }
  return out;
}

}  // namespace

const std::vector<RuntimeSpec>& RuntimeManifest() {
  // The SHA-256 values of the repository's files are filled in as the repository
  // publishes them; until then the node refuses those files unless the operator sets
  // BRENLO_ALLOW_UNCHECKED_RUNTIMES=1.
  static const std::vector<RuntimeSpec> manifest = {
      {"hysteria", {"2.9.1", "2.8.2", "2.7.0"}, "hysteria-{version}-linux-{arch}", "raw", "hysteria",
       "hysteria-server.service", kHysteriaUnit, {}},
      {"xray", {"26.3.27"}, "xray-{version}-linux-{arch}.zip", "zip", "xray", "xray@.service", kXrayUnit, {}},
      {"sing-box", {"1.13.14"}, "sing-box-{version}-linux-{arch}.tar.gz", "targz", "sing-box", "", "", {}},
  };
  return manifest;
}

std::string RuntimeInstallSh(std::string_view id, bool all_versions) {
  const RuntimeSpec* spec = nullptr;
  for (const RuntimeSpec& entry : RuntimeManifest()) {
    if (entry.id == id) spec = &entry;
  }
  if (spec == nullptr || spec->versions.empty()) {
    return "log " + ShellQuote("  ВНИМАНИЕ: runtime " + std::string(id) + " отсутствует в манифесте платформы") + "\n";
  }
  const std::vector<std::string> versions =
      all_versions ? spec->versions : std::vector<std::string>{spec->versions.front()};
  std::string listed;
  for (const std::string& version : versions) listed += (listed.empty() ? "" : ", ") + version;
  std::string out = "log " + ShellQuote("Installing " + spec->id + " " + listed + " (из репозитория)") + "\n";
  for (const std::string& version : versions) {
    out += "brenlo_install_runtime " + ShellQuote(spec->id) + " " + ShellQuote(version) + " " +
           ShellQuote(spec->repo_name_template) + " " + ShellQuote(spec->archive) + " " + ShellQuote(spec->bin) + " " +
           ShellQuote(Sums(*spec, version)) + "\n";
  }
  out += "brenlo_activate_runtime " + ShellQuote(spec->id) + " " + ShellQuote(spec->versions.front()) + "\n";
  if (!spec->unit_name.empty()) {
    out += "cat >" + ShellQuote("/etc/systemd/system/" + spec->unit_name) + " <<'BRENLO_RUNTIME_UNIT'\n" +
           spec->unit_text + "BRENLO_RUNTIME_UNIT\nsystemctl daemon-reload\n";
  }
  return out;
}

Result<int> MaterializeEmbeddedRuntimes() { return 0; }

}  // namespace brenlo::install
