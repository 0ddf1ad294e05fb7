// The start-up configuration of the wizard server, filled from the command line (or
// by the headless mode, which opens no listener).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"
#include "common/file_tree.h"

namespace brenlo::install {
struct RunnerOptions;
}

namespace brenlo::server {

// Where the installer keeps its own CA and server certificate.
inline constexpr std::string_view kDefaultTLSDir = "/etc/brenlo-installer";
// The CA certificate of the administration panels, when they use a self-signed one.
inline constexpr std::string_view kDefaultAdminCAPath = "/etc/ssl/brenlo-admin/ca.crt";

struct Config {
  std::string listen_addr;  // host:port
  std::string login;
  std::string password;
  std::string version;
  bool no_tls = false;
  std::optional<FileTree> web_root;  // the front end; may be absent

  // Source archives (gzip tar) of the administration modules, and the updater.
  std::string_view wg_admin_source;
  std::string_view web_admin_source;
  std::string_view server_admin_source;
  std::string_view fw_admin_source;
  std::string_view main_admin_source;
  std::string_view brenlo_auth_source;
  std::string_view common_source;
  std::string_view cluster_agent_source;
  std::string_view updater_script;
  std::optional<FileTree> firewall_source;

  std::string journal_path;  // install journal; empty means no file
  bool verbose = false;      // copy raw script output to the console

  // Settings that the command line does not offer; tests point them elsewhere.
  std::string tls_dir{kDefaultTLSDir};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
  std::string admin_ca_path{kDefaultAdminCAPath};
  // Connections one client (an IPv4 address or an IPv6 /64) may hold at once; more
  // are closed when accepted, so that one client cannot lock the operator out.
  size_t max_connections_per_client = 64;
  // Put in front of the paths that reveal an earlier installation (empty: the host's
  // own files).
  std::string host_root;
  // The folder the payloads are unpacked into before an installation.
  std::string payload_root = "/tmp";
  // How installations run (progress file, step operations, ...); null means the
  // installer's own defaults.
  std::shared_ptr<const install::RunnerOptions> runner_options;
  // Where the report looks for the modules' versions on the node.
  report::ReportProbes report_probes;
};

}  // namespace brenlo::server
