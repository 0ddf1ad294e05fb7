/*
 * Unpacks the embedded sources from a server::Config into folders under the target root. Each
 * non-empty archive payload listed in kArchives is a tar.gz extracted into its own folder. The
 * updater script is written as an executable file. The firewall source is a file tree rather than
 * an archive, so it is written file by file. Work stops at the first failure, and the component's
 * name is put in front of the error.
 */
#include "install/payloads.h"

#include "install/private_folder.h"
#include "install/tar_extract.h"

namespace brenlo::install {
namespace {

struct ArchiveTarget {
  // A pointer to member, so that one loop can read each payload from the config.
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

Status ExtractArchive(std::string_view bytes, const std::string& root, const char* folder) {
  // The folder comes from RecreatePrivateFolder, and extraction writes through its descriptor. The
  // joined path is used only in messages.
  Result<UniqueFd> target = RecreatePrivateFolder(root, folder);
  if (!target) return target.AsError();
  return ExtractTarGzInto(bytes, target->get(), root + "/" + folder);
}

// Writes the firewall tree file by file, in lexical order, stopping at the first error.
Status WriteFirewallTree(const FileTree& tree, const std::string& root) {
  const std::string shown = root + "/firewall_embedded";
  Result<UniqueFd> target = RecreatePrivateFolder(root, "firewall_embedded");
  if (!target) return target.AsError();
  for (const auto& [relative, content] : tree.files()) {
    if (Status s = WriteFileBelow(target->get(), relative, content, 0644, shown + "/" + relative); !s) return s;
  }
  return Status::Ok();
}

}  // namespace

Status PrepareEmbeddedSources(const server::Config& config, const PayloadTargets& targets, const DiagSink& diag) {
  for (const auto& a : kArchives) {
    const std::string_view bytes = config.*(a.payload);
    // An empty payload means the component is not embedded, so its folder is neither created nor
    // touched.
    if (bytes.empty()) continue;
    if (Status s = ExtractArchive(bytes, targets.root, a.folder); !s) {
      return Error{"extracting " + std::string(a.name) + " source: " + s.error()};
    }
    // The diagnostic line is sent only after a successful extraction.
    diag("extracted " + std::string(a.name) + " source to " + targets.root + "/" + a.folder);
  }
  if (!config.updater_script.empty()) {
    // The script goes straight into the root with mode 0755 and is skipped when empty.
    if (Status s = WriteFileNoFollow(targets.root + "/brenlo-update.sh", config.updater_script, 0755); !s) {
      return Error{"writing updater script: " + s.error()};
    }
  }
  // A firewall source that is absent or holds no files leaves its folder untouched.
  if (config.firewall_source && !config.firewall_source->empty()) {
    if (Status s = WriteFirewallTree(*config.firewall_source, targets.root); !s) {
      return Error{"extracting firewall source: " + s.error()};
    }
  }
  return Status::Ok();
}

}  // namespace brenlo::install
