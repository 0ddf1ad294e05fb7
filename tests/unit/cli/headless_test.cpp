// The install from an answers file: the composition override, and whole runs in a
// folder of the test's own (render-only or with recording step operations): the
// banner, the report written private, and the files a wrong password or a damaged
// file never get to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "answers/answers_file.h"
#include "cli/headless.h"
#include "unit/template/bash_helpers.h"
#include "wizard/defaults.h"

namespace brenlo::cli {
namespace {

using install::testing::TempDir;

// Encrypts the answers file written by WriteAnswers and is passed back in the request; the
// wrong-password case uses a different string.
constexpr char kPassword[] = "answers-Pass-1";

// Fresh defaults plus a host name, the VPN server with its wireguard option, and one sudo user;
// that user's password is later looked for in the report and in the log.
wizard::StateData Answers() {
  wizard::StateData s = wizard::FreshStateData();
  s.system.hostname = "node-h";
  s.components.vpn_server = true;
  s.vpn_components.wireguard = true;
  s.users = {{.username = "ops", .password = "Ops-Pass-9", .shell = "/bin/bash", .sudoer = true}};
  return s;
}

// Each test gets its own temporary folder, and every path the run writes is inside it; console
// output goes to out_ so the banner can be compared byte for byte.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_.out = &out_;
    setup_.version = "9.9.9-test";
    setup_.config.password = "qzvxkjwp";
    setup_.config.payload_root = tmp_.File("payloads");
    // The probe paths point at entries this fixture never creates.
    setup_.config.report_probes = {tmp_.File("opt"), tmp_.File("no-agent"), 500};
    setup_.report_dir = tmp_.File("reports");
    setup_.runner.progress_path = tmp_.File("progress.json");
    // Render-only is the fixture default; the complete-run test swaps in recording operations, and
    // the stopped-run test relies on the built-in steps being rendered only.
    setup_.runner.render_only = true;
    // Only the payload folder is created; the report folder is left absent, so the tests can see
    // the run create it with mode 0700 and the failing runs never create it.
    std::filesystem::create_directories(tmp_.File("payloads"));
  }

  // Uses the real exporter; on failure the test is marked failed, but an empty file is still
  // written so the caller always gets a path.
  std::string WriteAnswers(const wizard::StateData& data, const std::string& password) {
    wizard::State state(data);
    Result<std::string> file = answers::Export(state, "9.9.9-test", password);
    EXPECT_TRUE(file.ok()) << file.error();
    tmp_.Write("answers.brenlocfg", file.ok() ? *file : "");
    return tmp_.File("answers.brenlocfg");
  }

  // A missing folder yields an empty list instead of letting directory_iterator throw; sorting
  // gives the fixed order the test indexes into.
  std::vector<std::string> Reports() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(setup_.report_dir)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(setup_.report_dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  std::ostringstream out_;
  HeadlessSetup setup_;
};

// An empty list, or one of only spaces and commas, keeps the selection. Known identifiers replace
// it whole. Any unknown one, the dashed spelling of a known one included, fails with an error
// naming it and changes nothing, even when another name in the list is valid.
TEST(ComponentOverride, ReplacesTheCompositionOnlyWithKnownIdentifiers) {
  struct Case {
    std::string list;
    std::string error;       // "" when accepted
    bool changes;            // the composition is replaced
  } cases[] = {
      {"", "", false},
      {"  , ,", "", false},
      {"wg_admin, zabbix", "", true},
      {"wg-admin", "неизвестный компонент \"wg-admin\" в --components", false},
      {"zabbix,bogus", "неизвестный компонент \"bogus\" в --components", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.list + "\"");
    wizard::State state(Answers());
    // Firewall is set on top of the answers' vpn_server, so "unchanged" is checked on two flags
    // and a replacement must clear both.
    state.components.firewall = true;
    const Status status = ApplyComponentOverride(state, c.list);
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error);
    if (c.changes) {
      // Comparing the JSON forms checks every field: only wg_admin and zabbix may end up set.
      EXPECT_EQ(wizard::ToJson(state.components),
                wizard::ToJson(wizard::ComponentSelection{.wg_admin = true, .zabbix = true}));
    } else {
      EXPECT_TRUE(state.components.vpn_server && state.components.firewall);
    }
  }
}

TEST_F(Headless, ACompleteRunPrintsTheBannerAndLeavesThePrivateReport) {
  std::vector<std::string> ran;
  // The built-in operations are dropped and each step records its id, so the run stays inside the
  // temporary folder and the order of the runner's calls is checked.
  setup_.runner.operations.clear();
  for (const char* id : {"users", "harden", "system", "wireguard", "ufw", "admin_services", "auth", "main",
                         "serveradmin", "firewall"}) {
    // ran is captured by reference; the lambdas are called only inside RunHeadless, while ran is
    // alive.
    setup_.runner.operations[id] = [&ran, id](install::Runner&) {
      ran.push_back(id);
      return Status::Ok();
    };
  }
  const std::string file = WriteAnswers(Answers(), kPassword);
  // The request holds the answers path, its password, a component override (empty keeps the file's
  // selection) and the log file path.
  const Status status = RunHeadless({file, kPassword, "", tmp_.File("install.log")}, setup_);
  ASSERT_TRUE(status.ok()) << status.error() << "\n" << out_.str();
  EXPECT_EQ(ran, (std::vector<std::string>{"users", "harden", "system", "wireguard", "ufw", "admin_services", "auth",
                                           "main", "serveradmin", "firewall"}));
  const std::string console = out_.str();
  const std::string rule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
  // The banner must be the very start of the output: the title, then the file, the version from
  // setup_ and the log path, framed by a 38-character rule.
  EXPECT_TRUE(console.starts_with(rule + "\n  Brenlo Installer — установка из файла конфигурации\n  Файл:   " + file +
                                  "\n  Версия: 9.9.9-test\n  Журнал: " + tmp_.File("install.log") + "\n" + rule + "\n"))
      << console;
  EXPECT_NE(console.find("▶ WireGuard сервер"), std::string::npos) << "the journal is on the console: " << console;
  EXPECT_NE(console.find("Установка завершена"), std::string::npos) << console;

  const std::vector<std::string> reports = Reports();
  // One HTML page and one zip; sorting by name puts the .html first.
  ASSERT_EQ(reports.size(), 2u) << console;
  EXPECT_TRUE(reports[0].ends_with(".html") && reports[1].ends_with(".zip"));
  struct stat info {};
  ASSERT_EQ(::stat(setup_.report_dir.c_str(), &info), 0);
  // The report folder is readable by its owner only, and each report is 0600 with its full path
  // printed on the console.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const std::string& name : reports) {
    ASSERT_EQ(::stat((setup_.report_dir + "/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    EXPECT_NE(console.find(setup_.report_dir + "/" + name), std::string::npos) << "the path is printed: " << name;
  }
  const std::string page = tmp_.Read("reports/" + reports[0]);
  // The user's password is shown in the HTML report but kept out of the log file.
  EXPECT_NE(page.find("<td class='val'>Ops-Pass-9</td>"), std::string::npos);
  EXPECT_EQ(tmp_.Read("install.log").find("Ops-Pass-9"), std::string::npos) << "the journal masks the password";
}

TEST_F(Headless, AStoppedRunEndsWithTheStatesErrorAndStillLeavesItsReport) {
  // The built-in steps rendered only: the front door's step is not in this build, and
  // it is critical.
  const std::string file = WriteAnswers(Answers(), "");
  // The empty log path means there is no log file, so the banner has no log line.
  const Status status = RunHeadless({file, "", "", ""}, setup_);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().starts_with("Step admin_services failed: ")) << status.error();
  EXPECT_EQ(out_.str().find("Журнал:"), std::string::npos) << "no log file, no line for it";
  // A failed run still writes both reports and keeps its progress file for the next run.
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(setup_.runner.progress_path)) << "the next run resumes";
}

// Each unusable input fails before anything is printed or written: a wrong password, a truncated
// file, a missing file and an unknown component override.
TEST_F(Headless, FilesThatCannotBeUsedInstallNothing) {
  const std::string file = WriteAnswers(Answers(), kPassword);
  std::string damaged = tmp_.Read("answers.brenlocfg");
  // Cut to half its length, the file fails with a format error, which is distinct from the
  // wrong-password error.
  tmp_.Write("damaged.brenlocfg", damaged.substr(0, damaged.size() / 2));
  struct Case {
    HeadlessRequest request;
    std::string error;
  } cases[] = {
      {{file, "wrong", "", ""}, "неверный пароль или файл повреждён"},
      {{tmp_.File("damaged.brenlocfg"), kPassword, "", ""}, "файл не является конфигурацией инсталлятора"},
      {{tmp_.File("missing.brenlocfg"), kPassword, "", ""}, "чтение файла " + tmp_.File("missing.brenlocfg") + ": "},
      {{file, kPassword, "wg-admin", ""}, "неизвестный компонент \"wg-admin\" в --components"},
  };
  // Only the error prefix is compared, since the missing-file error goes on with the system's
  // reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Status status = RunHeadless(c.request, setup_);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().starts_with(c.error)) << status.error();
  }
  // These checks come after the loop and cover all four cases, which share the fixture's output
  // and folder.
  EXPECT_EQ(out_.str(), "") << "not even the banner";
  EXPECT_TRUE(Reports().empty());
  EXPECT_FALSE(std::filesystem::exists(setup_.runner.progress_path));
}

}  // namespace
}  // namespace brenlo::cli
