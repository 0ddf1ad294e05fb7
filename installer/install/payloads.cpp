#include "install/payloads.h"

#include <unistd.h>

#include "install/tar_extract.h"

namespace brenlo::install {
namespace {

struct ArchiveTarget {
  std::string_view server::Config::*payload;
  const char* folder;
  const char* name;  // as shown in the diagnostic lines
};

const ArchiveTarget kArchives[] = {
    {&server::Config::wg_admin_source, "wgadmin_embedded", "wg-admin"},
    {&server::Config::web_admin_source, "webadmin_embedded", "web-admin"},
    {&server::Config::server_admin_source, "serveradmin_embedded", "server-admin"},
    {&server::Config::fw_admin_source, "fwadmin_embedded", "firewall-sync-admin"},
    {&server::Config::main_admin_source, "mainadmin_embedded", "main-admin"},
    {&server::Config::brenlo_auth_source, "brenloauth_embedded", "brenlo-auth"},
    {&server::Config::common_source, "common_embedded", "brenlo-common"},
    {&server::Config::cluster_agent_source, "clusteragent_embedded", "cluster-agent"},
};

// Writes the firewall tree file by file, in lexical order, stopping at the first error.
Status WriteFirewallTree(const FileTree& tree, const std::string& target) {
  for (const auto& [relative, content] : tree.files()) {
    const std::string path = target + "/" + CleanPath(relative);
    if (CleanPath(relative).rfind("..", 0) == 0) return Error{"entry " + relative + " leaves the folder"};
    Result<int> dir = MakeFoldersNoFollow(path.substr(0, path.rfind('/')));
    if (!dir) return dir.AsError();
    ::close(*dir);
    if (Status s = WriteFileNoFollow(path, content, 0644); !s) return s;
  }
  return Status::Ok();
}

}  // namespace

void PrepareEmbeddedSources(const server::Config& config, const PayloadTargets& targets, const DiagSink& diag) {
  for (const auto& a : kArchives) {
    const std::string_view bytes = config.*(a.payload);
    if (bytes.empty()) continue;
    const std::string target = targets.root + "/" + a.folder;
    if (Status s = ExtractTarGz(bytes, target); !s) {
      diag("warning: extracting " + std::string(a.name) + " source: " + s.error());
    } else {
      diag("extracted " + std::string(a.name) + " source to " + target);
    }
  }
  if (!config.updater_script.empty()) {
    if (Status s = WriteFileNoFollow(targets.root + "/brenlo-update.sh", config.updater_script, 0755); !s) {
      diag("warning: writing updater script: " + s.error());
    }
  }
  if (config.firewall_source && !config.firewall_source->empty()) {
    if (Status s = WriteFirewallTree(*config.firewall_source, targets.root + "/firewall_embedded"); !s) {
      diag("warning: extracting firewall source: " + s.error());
    }
  }
}

}  // namespace brenlo::install
