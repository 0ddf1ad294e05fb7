// The state rebuilt from an installed node's files, on a table of node trees in a
// temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/components/reconstruct.h"
#include "unit/template/bash_helpers.h"

namespace brenlo::install::components {
namespace {

using brenlo::install::testing::TempDir;

// Writes text at a root-relative path, creating its parent folders first.
void Put(const TempDir& root, const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(root.File(path)).parent_path());
  root.Write(path, text);
}

// Each case lays out a node tree and checks what ReconstructState takes from it: the admin domain
// and port from a panel's URL, and the installed panels from folders under /opt.
TEST(ReconstructState, ReadsTheAdminAddressAndThePanelsFromTheNode) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // path -> text; text "/" makes a folder
    std::string domain;
    int64_t port;
    std::string public_ip;  // the detected address stands in only without a host
    bool firewall, wg_admin, web_admin, server_admin;
  } cases[] = {
      {"a bare node", {}, "", 443, "198.51.100.7", false, false, false, false},
      {"web-admin installed, the firewall panel's settings missing",
       {{"etc/wg-admin/wg-admin.env", "WG_ADMIN_LISTEN=127.0.0.1:18090\nWG_ADMIN_URL=https://10.0.0.5:8443/wg-admin/\n"},
        {"opt/web-admin", "/"}},
       "10.0.0.5", 8443, "", false, false, true, false},
      {"only the control plane and the login service have settings",
       {{"etc/brenlo-auth/brenlo-auth.env", "MAIN_ADMIN_URL=https://auth.test:9443/main/\n"},
        {"etc/main-admin/main-admin.env", "MAIN_ADMIN_URL=https://panel.test:7443/main/\n"}},
       "panel.test", 7443, "", false, false, false, false},
      {"a URL without a host is passed over",
       {{"etc/fwadmin/fwadmin.env", "FW_ADMIN_URL=https://:443/firewall/\n"},
        {"etc/server-admin/server-admin.env", "SERVER_ADMIN_URL=https://srv.test:443/server-admin/\n"}},
       "srv.test", 443, "", false, false, false, false},
      {"a port that does not convert keeps the default",
       {{"etc/fwadmin/fwadmin.env", "FW_ADMIN_URL=https://fw.test:99999999999999999999/firewall/\n"}},
       "fw.test", 443, "", false, false, false, false},
      {"install folders, one of them a plain file",
       {{"opt/fwadmin", "/"}, {"opt/server-admin", "/"}, {"opt/wg-admin", "not a folder"}},
       "", 443, "198.51.100.7", true, false, false, true},
  };
  // The cases trace several rules. main-admin.env's host wins over brenlo-auth.env's, and a URL
  // with an empty host is passed over for the next file. A 20-digit port fails to convert, so 443
  // stays while the host is still used. A plain file at opt/wg-admin does not count as installed,
  // and opt/fwadmin marks the firewall.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [path, text] : c.files) {
      // Text "/" means make a folder, not a file.
      if (text == "/") {
        std::filesystem::create_directories(root.File(path));
      } else {
        Put(root, path, text);
      }
    }
    // Counts calls to the address detector. It must be asked exactly once when no host was found
    // and never otherwise.
    int asked = 0;
    const auto state = ReconstructState({root.path(), [&asked] {
                                           ++asked;
                                           return std::string("198.51.100.7");
                                         }});
    const wizard::StateData& s = *state;
    // Whatever the node holds, the rebuilt state restarts at the "profile" step with admin group
    // "web-admin".
    EXPECT_EQ(s.current_step, "profile");
    EXPECT_EQ(s.admin_services.domain, c.domain);
    EXPECT_EQ(s.admin_services.port, c.port);
    EXPECT_EQ(s.system.public_ip, c.public_ip);
    EXPECT_EQ(asked, c.domain.empty() ? 1 : 0);
    EXPECT_EQ(s.admin_group, "web-admin");
    EXPECT_EQ(s.components.firewall, c.firewall);
    EXPECT_EQ(s.components.wg_admin, c.wg_admin);
    EXPECT_EQ(s.components.web_admin, c.web_admin);
    EXPECT_EQ(s.components.server_admin, c.server_admin);
    // Nothing else is taken from the node.
    EXPECT_TRUE(s.users.empty());
    EXPECT_TRUE(s.admin_web_users.empty());
    EXPECT_FALSE(s.components.vpn_server);
  }
}

// DirExists follows symlinks: a link to a folder counts, while a regular file or a missing path
// does not.
TEST(DirExists, OnlyFoldersAndLinksToThem) {
  TempDir root;
  std::filesystem::create_directories(root.File("dir"));
  root.Write("file", "x");
  std::filesystem::create_directory_symlink(root.File("dir"), root.File("link"));
  EXPECT_TRUE(DirExists(root.File("dir")));
  EXPECT_TRUE(DirExists(root.File("link")));
  EXPECT_FALSE(DirExists(root.File("file")));
  EXPECT_FALSE(DirExists(root.File("missing")));
}

}  // namespace
}  // namespace brenlo::install::components
