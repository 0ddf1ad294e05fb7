// The component command with its node in a folder of the test's own: usage errors,
// the catalog as JSON, removal with and without purge, and an install whose step work
// is recorded instead of run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/component_command.h"
#include "install/components/catalog.h"
#include "unit/template/bash_helpers.h"

namespace brenlo::cli {
namespace {

using install::testing::TempDir;

// Runs RunComponentCommand with a temporary payload folder, journal and "node" folder used as the
// machine's filesystem root; output goes to out_, and removal commands are recorded in commands_
// instead of run.
class ComponentCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_.out = &out_;
    setup_.config.password = "qzvxkjwp";
    setup_.config.payload_root = tmp_.File("payloads");
    setup_.config.journal_path = tmp_.File("journal.log");
    std::filesystem::create_directories(tmp_.File("payloads"));
    std::filesystem::create_directories(tmp_.File("node"));
    // The node address comes from a lambda that always returns one fixed address.
    setup_.node = {tmp_.File("node"), [] { return std::string("198.51.100.7"); }};
    // Records each argv and reports success, so the systemctl calls can be checked without
    // stopping a real unit.
    setup_.removal = {tmp_.File("node"), [this](const std::vector<std::string>& argv, std::string&) -> Status {
                        commands_.push_back(argv);
                        return Status::Ok();
                      }};
  }

  // Clears earlier output first; returns "" on success and the error text otherwise, so each test
  // compares one string.
  std::string Run(const std::vector<std::string>& args) {
    out_.str("");
    const Status status = RunComponentCommand(args, setup_);
    return status.ok() ? "" : status.error();
  }

  // The path is relative to the node root with no leading slash; parent folders are created as
  // needed.
  void PutNode(const std::string& path, const std::string& text) {
    const std::string file = tmp_.File("node/" + path);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text;
  }
  // Unlike PutNode, the path must start with "/", as it is appended straight to "node".
  bool OnNode(const std::string& path) const { return std::filesystem::exists(tmp_.File("node" + path)); }

  TempDir tmp_;
  std::ostringstream out_;
  ComponentSetup setup_;
  std::vector<std::vector<std::string>> commands_;
};

// Each bad call returns its error and prints nothing; actions are case-sensitive and a leading
// flag is taken as the action.
TEST_F(ComponentCommand, UsageErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "usage: component <list|plan|install|remove> [id] [--purge]"},
      {{"plan"}, "usage: component plan <id>"},
      {{"install"}, "usage: component install <id>"},
      {{"remove"}, "usage: component remove <id> [--purge]"},
      {{"List"}, "неизвестное действие: List"},
      {{"--purge"}, "неизвестное действие: --purge"},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(Run(args), error);
    EXPECT_EQ(out_.str(), "");
  }
}

// "list" ignores extra arguments and prints all seven catalog entries, each equal to
// ComponentPlanJson for its id; "plan" prints one entry, and an unknown id is an error with no
// output.
TEST_F(ComponentCommand, ListAndPlanPrintTheCatalogAsIndentedJSON) {
  ASSERT_EQ(Run({"list", "extra"}), "");
  const std::string listed = out_.str();
  // The ending pins the indented layout and trailing newline, which parsing alone would not.
  ASSERT_TRUE(listed.ends_with("}\n]\n"));
  Result<wizard::Json> all = wizard::ParseJson(listed);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 7u);
  for (const wizard::Json& entry : *all) {
    const auto* plan = install::components::FindComponent(entry["id"].get<std::string>());
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(entry, install::components::ComponentPlanJson(*plan));
  }

  ASSERT_EQ(Run({"plan", "firewall"}), "");
  EXPECT_TRUE(out_.str().starts_with("{\n  \"id\": \"firewall\",\n  \"name\": \"Firewall Admin\",\n"));
  EXPECT_TRUE(out_.str().find("  \"installable\": false,\n") != std::string::npos);
  EXPECT_EQ(Run({"plan", "nosuch"}), "неизвестный компонент: nosuch");
  EXPECT_EQ(out_.str(), "");
}

// Only the exact "--purge", anywhere after the id, enables purging: the first removal deletes
// /opt/web-admin but keeps /etc/web-admin, while the second also deletes /etc/web-admin.
TEST_F(ComponentCommand, RemovePurgesOnlyForTheExactFlag) {
  PutNode("opt/web-admin/web-admin-backend", "x");
  PutNode("etc/web-admin/web-admin.env", "x");
  PutNode("etc/nginx/brenlo-services.d/web-admin.conf", "x");
  ASSERT_EQ(Run({"remove", "web-admin", "--PURGE", "-purge"}), "");
  EXPECT_FALSE(OnNode("/opt/web-admin"));
  EXPECT_TRUE(OnNode("/etc/web-admin/web-admin.env"));
  EXPECT_TRUE(out_.str().starts_with("[remove] stop/disable web-admin.service\n[remove] remove /opt/web-admin\n"));
  EXPECT_TRUE(out_.str().ends_with("[remove] компонент web-admin удалён (purge=false)\n"));

  ASSERT_EQ(Run({"remove", "web-admin", "extra", "--purge"}), "");
  EXPECT_FALSE(OnNode("/etc/web-admin"));
  EXPECT_TRUE(out_.str().ends_with("[remove] компонент web-admin удалён (purge=true)\n"));
  // The first recorded command is the unit stop, matching the first printed "[remove]" line.
  EXPECT_EQ(commands_.front(), (std::vector<std::string>{"systemctl", "stop", "web-admin.service"}));
}

// Install rebuilds the state from the node: the env file's URL yields the admin services domain
// and port, and an existing /opt/wg-admin sets wg_admin. Step operations are replaced by
// recorders, and every step heading must reach both the output and the journal.
TEST_F(ComponentCommand, InstallRunsOnAStateRebuiltFromTheNodeAndJournalsEveryLine) {
  PutNode("etc/fwadmin/fwadmin.env", "FW_ADMIN_URL=https://panel.example.test:8443/firewall/\n");
  std::filesystem::create_directories(tmp_.File("node/opt/wg-admin"));
  std::vector<std::string> ran;
  wizard::StateData seen;
  for (const char* id : {"admin_services", "auth", "webadmin"}) {
    // Each recorder appends its id and snapshots the runner's state, so seen ends with the last
    // step's snapshot.
    setup_.runner.operations[id] = [&ran, &seen, id](install::Runner& runner) -> Status {
      ran.emplace_back(id);
      seen = runner.state().Snapshot();
      return Status::Ok();
    };
  }
  ASSERT_EQ(Run({"install", "web-admin"}), "");
  EXPECT_EQ(ran, (std::vector<std::string>{"admin_services", "auth", "webadmin"}));
  EXPECT_EQ(seen.admin_services.domain, "panel.example.test");
  EXPECT_EQ(seen.admin_services.port, 8443);
  EXPECT_TRUE(seen.components.wg_admin && seen.components.web_admin);
  const std::string journal = tmp_.Read("journal.log");
  for (const std::string line : {"▶ Настройка nginx и TLS", "▶ Auth модуль (SSO)", "▶ Установка Web Admin (tunnels)",
                                 "✓ Web Admin (tunnels) установлен"}) {
    EXPECT_NE(journal.find(line), std::string::npos) << line;
    EXPECT_NE(out_.str().find(line), std::string::npos) << line;
  }
}

// A non-installable or unknown component fails before anything is unpacked or the journal is
// created; the last call pins the non-installable message.
TEST_F(ComponentCommand, AnInstallThatCannotBeDoneUnpacksAndOpensNothing) {
  for (const char* id : {"firewall", "nosuch"}) {
    EXPECT_NE(Run({"install", id}), "");
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.File("payloads")));
    EXPECT_FALSE(std::filesystem::exists(tmp_.File("journal.log")));
  }
  EXPECT_EQ(Run({"install", "firewall"}), "компонент firewall не поддерживает установку через менеджер");
}

}  // namespace
}  // namespace brenlo::cli
