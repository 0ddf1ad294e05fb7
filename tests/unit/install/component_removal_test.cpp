// A component's removal from a node tree in a temporary folder, with the commands it
// would run recorded instead of run.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/components/catalog.h"
#include "install/components/removal.h"
#include "unit/template/bash_helpers.h"

namespace brenlo::install::components {
namespace {

using brenlo::install::testing::TempDir;

// A node with every path of the component, and the commands and messages of a removal.
struct Node {
  // A fake filesystem root. Catalog paths are absolute, so each one is mapped into it by dropping
  // the leading slash.
  TempDir root;
  std::vector<std::string> commands;
  std::vector<std::string> messages;
  // Commands the fake runner fails, keyed by the space-joined argv such as "nginx -t".
  std::map<std::string, Status> failing;  // command -> its failure

  // Lays down every catalog path of the component. Paths ending in .conf or under /usr/ become
  // files holding "x"; the rest become folders with inner/file inside, so a removal has to delete
  // or keep a non-empty tree.
  void Install(const std::string& id) {
    for (const std::string& path : FindComponent(id)->files) {
      std::filesystem::create_directories(std::filesystem::path(root.File(path.substr(1))).parent_path());
      if (path.ends_with(".conf") || path.starts_with("/usr/")) {
        root.Write(path.substr(1), "x");
      } else {
        std::filesystem::create_directories(root.File(path.substr(1) + "/inner"));
        root.Write(path.substr(1) + "/inner/file", "data");
      }
    }
  }
  // substr(1) depends on every catalog path starting with "/".
  bool Has(const std::string& path) const { return std::filesystem::exists(root.File(path.substr(1))); }

  // Runs RemoveComponent against the temporary root with a runner that records each command
  // instead of executing it. A command listed in failing returns its Status, along with canned
  // two-line output that the removal's warning is expected to quote.
  Status Remove(const std::string& id, bool purge) {
    RemovalHost host{root.path(), [this](const std::vector<std::string>& argv, std::string& output) -> Status {
                       std::string command;
                       // Joins argv with single spaces, so {"systemctl", "stop", "x.service"}
                       // becomes "systemctl stop x.service".
                       for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
                       commands.push_back(command);
                       if (auto it = failing.find(command); it != failing.end()) {
                         output = "line one\nnginx: [emerg] unknown directive\n";
                         return it->second;
                       }
                       return Status::Ok();
                     }};
    return RemoveComponent(id, purge, [this](const std::string& m) { messages.push_back(m); }, host);
  }
};

// The three commands a completed removal ends with, in this order. The tests compare them only
// against the tail of commands.
const std::vector<std::string> kAfterPaths = {"systemctl daemon-reload", "nginx -t", "systemctl reload nginx"};

// Without purge, /etc/wg-admin and /var/lib/wg-admin stay while /opt and the nginx location go.
// The message list fixes the order: units first, then each file in catalog order with remove or
// keep, then the summary line.
TEST(RemoveComponent, WithoutPurgeKeepsConfigurationAndDataAndDeletesTheRest) {
  Node node;
  node.Install("wg-admin");
  ASSERT_TRUE(node.Remove("wg-admin", false).ok());
  EXPECT_FALSE(node.Has("/opt/wg-admin"));
  EXPECT_FALSE(node.Has("/etc/nginx/brenlo-services.d/wg-admin.conf"));
  EXPECT_TRUE(node.Has("/etc/wg-admin/inner/file"));
  EXPECT_TRUE(node.Has("/var/lib/wg-admin/inner/file"));
  EXPECT_EQ(node.commands, (std::vector<std::string>{"systemctl stop wg-admin.service", "systemctl disable wg-admin.service",
                                                     "systemctl daemon-reload", "nginx -t", "systemctl reload nginx"}));
  EXPECT_EQ(node.messages, (std::vector<std::string>{"stop/disable wg-admin.service", "remove /opt/wg-admin",
                                                     "keep /etc/wg-admin (без purge)", "keep /var/lib/wg-admin (без purge)",
                                                     "remove /etc/nginx/brenlo-services.d/wg-admin.conf",
                                                     "компонент wg-admin удалён (purge=false)"}));
}

// Each removable component is purged next to an installed main-admin. Every path of the component
// must go, and every main-admin path must stay, even where both live under the same nginx folder.
TEST(RemoveComponent, PurgeDeletesEveryPathOfTheComponentAndNothingElse) {
  for (const std::string id : {"wg-admin", "web-admin", "server-admin", "brenlo-auth", "cluster-agent"}) {
    SCOPED_TRACE(id);
    Node node;
    node.Install(id);
    node.Install("main-admin");
    ASSERT_TRUE(node.Remove(id, true).ok());
    for (const std::string& path : FindComponent(id)->files) EXPECT_FALSE(node.Has(path)) << path;
    for (const std::string& path : FindComponent("main-admin")->files) EXPECT_TRUE(node.Has(path)) << path;
    EXPECT_EQ(node.messages.back(), "компонент " + id + " удалён (purge=true)");
    // Reverse iterators match kAfterPaths against the last three commands, so the stop and disable
    // commands before them are not checked here.
    EXPECT_TRUE(std::equal(kAfterPaths.rbegin(), kAfterPaths.rend(), node.commands.rbegin()));
  }
}

// The agent's binary goes, but its /etc/brenlo-cluster and the panels' drop-ins under
// /etc/systemd/system stay without purge. The main-admin drop-in exists here only because the
// agent's own file list created it.
TEST(RemoveComponent, ClusterAgentWithoutPurgeKeepsItsIdentityAndThePanelsDropIns) {
  Node node;
  node.Install("cluster-agent");
  ASSERT_TRUE(node.Remove("cluster-agent", false).ok());
  EXPECT_FALSE(node.Has("/usr/local/bin/brenlo-cluster-agent"));
  EXPECT_TRUE(node.Has("/etc/brenlo-cluster/inner/file"));
  EXPECT_TRUE(node.Has("/etc/systemd/system/main-admin.service.d/cluster.conf"));
  EXPECT_EQ(node.commands[0], "systemctl stop brenlo-cluster-agent.service");
}

// Every refusal happens before any command runs or any message is sent. This covers required
// components, unknown ids including a path-like one, and a component that is not installed;
// server-admin's paths are never created here.
TEST(RemoveComponent, RefusesWithNothingTouched) {
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"main-admin", "компонент main-admin обязателен и не может быть удалён"},
      {"firewall", "компонент firewall обязателен и не может быть удалён"},
      {"nosuch", "неизвестный компонент: nosuch"},
      {"../../etc", "неизвестный компонент: ../../etc"},
      {"server-admin", "компонент server-admin не установлен на этом узле — удалять нечего"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Node node;
    node.Install("main-admin");
    node.Install("firewall");
    const Status removed = node.Remove(c.id, true);
    // An empty string again stands for success.
    EXPECT_EQ(removed.ok() ? "" : removed.error(), c.error);
    EXPECT_TRUE(node.commands.empty());
    EXPECT_TRUE(node.messages.empty());
    for (const std::string& path : FindComponent("main-admin")->files) EXPECT_TRUE(node.Has(path)) << path;
  }
}

// A purge after a plain removal still succeeds although /opt/web-admin is already gone, and it
// takes the configuration and data the first pass kept.
TEST(RemoveComponent, ALaterPurgeTakesWhatARemovalKept) {
  Node node;
  node.Install("web-admin");
  ASSERT_TRUE(node.Remove("web-admin", false).ok());
  ASSERT_TRUE(node.Has("/etc/web-admin"));
  ASSERT_TRUE(node.Remove("web-admin", true).ok());
  for (const std::string& path : FindComponent("web-admin")->files) EXPECT_FALSE(node.Has(path)) << path;
}

// Failed commands only produce warnings, and the removal still completes. The warning quotes the
// nginx line of the output, not its first line.
TEST(RemoveComponent, AFailedCommandIsReportedAndAPathThatCannotGoStopsTheRemoval) {
  Node node;
  node.Install("server-admin");
  node.failing["systemctl stop server-admin.service"] = Error{"exit status 5"};
  node.failing["nginx -t"] = Error{"exit status 1"};
  ASSERT_TRUE(node.Remove("server-admin", false).ok());
  EXPECT_NE(std::find(node.messages.begin(), node.messages.end(),
                      "WARNING: nginx -t: exit status 1 (nginx: [emerg] unknown directive)"),
            node.messages.end());
  EXPECT_EQ(node.messages.back(), "компонент server-admin удалён (purge=false)");

  // /opt as a plain file: its folder below cannot be removed.
  Node broken;
  broken.Install("web-admin");
  // Replacing the opt folder with a regular file makes removing /opt/web-admin fail with ENOTDIR.
  std::filesystem::remove_all(broken.root.File("opt"));
  broken.root.Write("opt", "a file");
  const Status removed = broken.Remove("web-admin", true);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "remove /opt/web-admin: Not a directory");
  // That failure ends the removal after the unit commands. daemon-reload and the nginx commands
  // never run, and /etc/web-admin is left in place.
  EXPECT_EQ(broken.commands, (std::vector<std::string>{"systemctl stop web-admin.service",
                                                       "systemctl disable web-admin.service"}));
  EXPECT_TRUE(broken.Has("/etc/web-admin"));
}

// /etc and /var/lib content is kept, but not nginx locations under /etc/nginx. "/etcetera/x" shows
// the match is on whole path elements, not a string prefix.
TEST(KeptWithoutPurge, ConfigurationAndDataButNotNginxLocations) {
  EXPECT_TRUE(KeptWithoutPurge("/etc/wg-admin"));
  EXPECT_TRUE(KeptWithoutPurge("/var/lib/wg-admin"));
  EXPECT_FALSE(KeptWithoutPurge("/etc/nginx/brenlo-services.d/wg-admin.conf"));
  EXPECT_FALSE(KeptWithoutPurge("/opt/wg-admin"));
  EXPECT_FALSE(KeptWithoutPurge("/usr/local/bin/brenlo-cluster-agent"));
  EXPECT_FALSE(KeptWithoutPurge("/etcetera/x"));
}

}  // namespace
}  // namespace brenlo::install::components
