#include "install/runtimes.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

constexpr std::array<std::string_view, 2> kArchitectures = {"amd64", "arm64"};

// "amd64:HEX arm64:HEX" for one version, as brenlo_fetch_runtime takes it.
std::string Sums(const std::map<std::string, std::string>& known, std::string_view id, std::string_view version) {
  std::string out;
  for (std::string_view arch : kArchitectures) {
    const auto it = known.find(std::string(version) + "/" + std::string(arch));
    std::string sum = it == known.end() ? "" : it->second;
    if (sum.empty()) sum = PinnedSha256(id, version, arch);
    if (sum.empty()) continue;
    out += (out.empty() ? "" : " ") + std::string(arch) + ":" + sum;
  }
  return out;
}

}  // namespace

// The operator's own pins: lines "ID VERSION ARCH SHA256" in the file
// BRENLO_RUNTIME_SUMS names. They let an offline build or a mirror of its own be
// checked; they never replace a value the manifest carries. Lines that are not a pin
// (a SHA-256 in lower-case hex) are skipped.
std::vector<Pin> PinnedSums() {
  std::vector<Pin> pins;
  const char* path = std::getenv("BRENLO_RUNTIME_SUMS");
  if (path == nullptr || *path == '\0') return pins;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Pin pin;
    if (!(fields >> pin.id >> pin.version >> pin.arch >> pin.sha256)) continue;
    if (pin.sha256.size() != 64 || pin.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    pins.push_back(std::move(pin));
  }
  return pins;
}

std::string PinnedSha256(std::string_view id, std::string_view version, std::string_view arch) {
  for (const Pin& pin : PinnedSums()) {
    if (pin.id == id && pin.version == version && (pin.arch == arch || pin.arch == "any")) return pin.sha256;
  }
  return "";
}

const std::vector<RuntimeSpec>& RuntimeManifest() {
  // The SHA-256 values of the repository's files are filled in as the repository
  // publishes them; until then the node refuses those files unless the operator sets
  // BRENLO_ALLOW_UNCHECKED_RUNTIMES=1.
  static const std::vector<RuntimeSpec> manifest = {
      {"hysteria", {"2.9.1", "2.8.2", "2.7.0"}, "hysteria-{version}-linux-{arch}", "raw", "hysteria",
       "hysteria-server.service", kHysteriaUnit, {}},
      {"xray", {"26.3.27"}, "xray-{version}-linux-{arch}.zip", "zip", "xray", "xray@.service", kXrayUnit, {}},
      {"sing-box", {"1.13.14"}, "sing-box-{version}-linux-{arch}.tar.gz", "targz", "sing-box", "", "", {}},
      // The MTProxy step writes telemt's unit itself (it runs as its own user).
      {"telemt", {"3.1.3"}, "telemt-{version}-linux-{arch}.tar.gz", "targz", "telemt", "", "", {}},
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
           ShellQuote(Sums(spec->sha256, spec->id, version)) + "\n";
  }
  out += "brenlo_activate_runtime " + ShellQuote(spec->id) + " " + ShellQuote(spec->versions.front()) + "\n";
  if (!spec->unit_name.empty()) {
    out += "cat >" + ShellQuote("/etc/systemd/system/" + spec->unit_name) + " <<'BRENLO_RUNTIME_UNIT'\n" +
           spec->unit_text + "BRENLO_RUNTIME_UNIT\nsystemctl daemon-reload\n";
  }
  return out;
}

std::string ToolSums(std::string_view id, std::string_view version) { return Sums({}, id, version); }

Result<int> MaterializeEmbeddedRuntimes() { return 0; }

}  // namespace brenlo::install
