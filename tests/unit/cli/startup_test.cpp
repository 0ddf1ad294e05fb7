// The start-up order and its outputs, with the world replaced by a recording fake.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <regex>
#include <fstream>
#include <sstream>

#include "cli/startup.h"

namespace brenlo::cli {
namespace {

// Every Platform hook is a lambda that records into a member or returns a member, and Main reaches
// the outside world only through p_. Each test can therefore see which hooks ran, with what
// arguments, and set their results beforehand.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.out = &out_;
    p_.err = &err_;
    // Returns nullopt for an unset name, so "unset" stays distinct from "set to empty".
    p_.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    p_.setenv = [this](const std::string& name, const std::string& value) { env_[name] = value; };
    p_.can_detach = [this] { return can_detach_; };
    p_.unit_active = [this] { return unit_active_; };
    // Records the request and returns detach_result_, which is success unless a test sets an
    // error.
    p_.detach = [this](const DetachRequest& r) -> Status {
      detach_requests_.push_back(r);
      return detach_result_;
    };
    p_.local_ipv4s = [this] { return local_ips_; };
    p_.component = [this](const std::vector<std::string>& args) -> Status {
      component_args_ = args;
      return component_result_;
    };
    p_.headless = [this](const HeadlessRequest& r) -> Status {
      headless_.push_back(r);
      return headless_result_;
    };
    // An empty web tree is enough for start-up to go on to server creation.
    p_.web_root = []() -> Result<FileTree> { return FileTree(); };
    // The config is recorded before the failure check, so configs_ counts attempts, failed ones
    // included. On success the returned runner yields run_result_.
    p_.new_server = [this](server::Config c) -> Result<std::function<Status()>> {
      configs_.push_back(c);
      if (!new_server_result_.ok()) return new_server_result_.AsError();
      return std::function<Status()>([this] { return run_result_; });
    };
  }

  int Run(const std::vector<std::string>& args) { return Main(args, "/usr/sbin/inst", p_); }

  std::ostringstream out_, err_;
  Platform p_;
  std::map<std::string, std::string> env_;
  // By default detaching is impossible and no unit is active, so tests that leave these alone
  // serve in the foreground.
  bool can_detach_ = false;
  bool unit_active_ = false;
  // Default-constructed results count as success, as the tests expecting exit status 0 without
  // setting them show.
  Status detach_result_;
  std::vector<DetachRequest> detach_requests_;
  // The first address is the one the banner shows when listening on 0.0.0.0.
  std::vector<std::string> local_ips_ = {"192.0.2.10", "198.51.100.2"};
  std::vector<std::string> component_args_;
  Status component_result_;
  std::vector<HeadlessRequest> headless_;
  Status headless_result_;
  std::vector<server::Config> configs_;
  Status new_server_result_;
  Status run_result_;
};

// A rule of 38 copies of a multi-byte box character; the headless banner test uses the same rule.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 38; ++i) r += "━";
  return r;
}();

// "component" is a subcommand only as the first argument: its error gives exit 1 and a crossed
// line on err_. After an option it falls into the rest, and the web server starts.
TEST_F(StartupTest, ComponentOnlyAsTheFirstArgument) {
  EXPECT_EQ(Run({"component", "list", "--json"}), 0);
  EXPECT_EQ(component_args_, (std::vector<std::string>{"list", "--json"}));

  component_result_ = Error{"unknown component: x"};
  EXPECT_EQ(Run({"component", "install", "x"}), 1);
  EXPECT_EQ(err_.str(), "✗ unknown component: x\n");

  component_args_.clear();
  EXPECT_EQ(Run({"--no-detach", "--password", "pw", "component"}), 0);
  EXPECT_TRUE(component_args_.empty());
  EXPECT_EQ(configs_.size(), 1u);
}

// A headless run takes the answers path, so port 0, which is rejected when serving, goes
// unchecked, and no detach happens even though one is possible. Success prints one line on out_;
// failure gives exit 1 and the error on err_.
TEST_F(StartupTest, HeadlessSkipsPortCheckAndDetaching) {
  can_detach_ = true;
  EXPECT_EQ(Run({"--answers", "n.brenlocfg", "--answers-password", "pw", "--components", "firewall", "--port", "0",
                 "--log-file", "/tmp/j.log"}),
            0);
  ASSERT_EQ(headless_.size(), 1u);
  EXPECT_EQ(headless_[0].answers_path, "n.brenlocfg");
  EXPECT_EQ(headless_[0].answers_password, "pw");
  EXPECT_EQ(headless_[0].components, "firewall");
  EXPECT_EQ(headless_[0].log_file, "/tmp/j.log");
  EXPECT_EQ(out_.str(), "\n✓ Установка завершена успешно\n");
  EXPECT_TRUE(detach_requests_.empty());

  headless_result_ = Error{"файл не найден"};
  EXPECT_EQ(Run({"-answers=n.brenlocfg"}), 1);
  EXPECT_EQ(err_.str(), "\n✗ Установка завершилась с ошибкой: файл не найден\n");
}

// Passwords can stay out of the process list: from standard input ("-") or from an
// environment variable, which is removed once read; given as arguments, they are
// overwritten in the process's argument memory right after parsing.
TEST_F(StartupTest, PasswordsFromInputOrEnvironmentAndHiddenArguments) {
  // Lines are handed out from the front; once the list is empty the hook returns nullopt, like an
  // input at its end.
  std::vector<std::string> input = {"from-stdin", "answers-from-stdin"};
  p_.read_input_line = [&]() -> std::optional<std::string> {
    if (input.empty()) return std::nullopt;
    std::string line = input.front();
    input.erase(input.begin());
    return line;
  };
  p_.unsetenv = [this](const std::string& name) { env_.erase(name); };
  std::vector<std::set<size_t>> hidden;
  // Each run's hidden positions are pushed, so back() is the latest run's set.
  p_.hide_args = [&](const std::set<size_t>& positions) { hidden.push_back(positions); };

  // With "--password -", both the flag (position 1) and its value (position 2) are hidden;
  // position 0 is "--no-detach".
  ASSERT_EQ(Run({"--no-detach", "--password", "-"}), 0);
  EXPECT_EQ(configs_.back().password, "from-stdin");
  EXPECT_EQ(hidden.back(), (std::set<size_t>{1, 2}));

  // With no password argument, the variable is read and then removed.
  env_[kPasswordEnv] = "from-env";
  ASSERT_EQ(Run({"--no-detach", "--port", "9000"}), 0);
  EXPECT_EQ(configs_.back().password, "from-env");
  EXPECT_FALSE(env_.contains(kPasswordEnv)) << "the variable must not reach the step scripts";

  env_[kPasswordEnv] = "ignored";
  // The argument wins over the variable, and the "=" form is a single position.
  ASSERT_EQ(Run({"--no-detach", "--password=on-the-line"}), 0);
  EXPECT_EQ(configs_.back().password, "on-the-line");
  EXPECT_EQ(hidden.back(), (std::set<size_t>{1}));

  // The answers password takes the next input line, which is the second one in the queue.
  ASSERT_EQ(Run({"--answers", "n.brenlocfg", "--answers-password=-"}), 0);
  EXPECT_EQ(headless_.back().answers_password, "answers-from-stdin");
  env_[kAnswersPasswordEnv] = "answers-env";
  ASSERT_EQ(Run({"--answers", "n.brenlocfg"}), 0);
  EXPECT_EQ(headless_.back().answers_password, "answers-env");

  err_.str("");
  // The queue is empty by now: exit 2 and a message naming the flag.
  EXPECT_EQ(Run({"--no-detach", "--password", "-"}), 2) << "standard input is used up";
  EXPECT_EQ(err_.str(), "--password -: no line on standard input\n");
}

TEST_F(StartupTest, PortRange) {
  // 0, 65536 and -1 give exit 1 with the range message; 1 and 65535 pass. Only the two valid runs
  // create a server, so configs_[1] belongs to 65535, joined with the default IP.
  for (const auto& [port, status] : std::vector<std::pair<std::string, int>>{{"0", 1}, {"65536", 1}, {"-1", 1},
                                                                              {"1", 0}, {"65535", 0}}) {
    err_.str("");
    EXPECT_EQ(Run({"--no-detach", "--port", port}), status) << port;
    if (status == 1) {
      EXPECT_EQ(err_.str(), "Error: port must be between 1 and 65535\n") << port;
    }
  }
  EXPECT_EQ(configs_.size(), 2u);
  EXPECT_EQ(configs_[1].listen_addr, "0.0.0.0:65535");
}

TEST_F(StartupTest, ForegroundBannerAndConfig) {
  EXPECT_EQ(Run({"--no-detach", "--ip", "0.0.0.0", "--port", "9443", "--login", "op", "--password", "s3cret",
                 "--verbose", "--log-file", "/tmp/j.log"}),
            0);
  ASSERT_EQ(configs_.size(), 1u);
  const server::Config& c = configs_[0];
  EXPECT_EQ(c.listen_addr, "0.0.0.0:9443");
  EXPECT_EQ(c.login, "op");
  EXPECT_EQ(c.password, "s3cret");
  EXPECT_FALSE(c.no_tls);
  EXPECT_TRUE(c.verbose);
  EXPECT_EQ(c.journal_path, "/tmp/j.log");
  EXPECT_EQ(c.version, BuildVersion());
  EXPECT_EQ(out_.str(), kRule + "\n  Brenlo Installer — веб-интерфейс установки\n  Адрес:  https://192.0.2.10:9443/\n"
                                "  Логин:  op\n  Пароль: s3cret\n" + kRule + "\n");
}

// With no local addresses the banner falls back to the listen IP, and it shows http because of
// --no-tls. An empty --password= leads to a generated 16-character password, printed with a note
// to save it.
TEST_F(StartupTest, GeneratedPasswordAndHostFallbacks) {
  local_ips_.clear();
  EXPECT_EQ(Run({"--no-detach", "--password=", "--no-tls"}), 0);
  ASSERT_EQ(configs_.size(), 1u);
  EXPECT_EQ(configs_[0].password.size(), 16u);
  EXPECT_TRUE(configs_[0].no_tls);
  const std::string out = out_.str();
  EXPECT_NE(out.find("  Адрес:  http://0.0.0.0:8088/\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Пароль: " + configs_[0].password + "\n"), std::string::npos);
  EXPECT_NE(out.find("  (пароль сгенерирован автоматически — сохраните его)\n"), std::string::npos);
}

// Start-up detaches only when detaching is possible, --no-detach is absent, and the detached
// marker is not exactly "1". A detach creates no server; otherwise exactly one config is recorded.
TEST_F(StartupTest, DetachDecision) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> detached_env;
    bool can_detach;
    bool want_detach;
  };
  const std::vector<Case> cases = {
      {"default with systemd", {}, std::nullopt, true, true},
      {"no-detach option", {"--no-detach"}, std::nullopt, true, false},
      {"detached copy", {}, "1", true, false},
      {"marker other than 1", {}, "true", true, true},
      {"no systemd", {}, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detach_requests_.clear();
    configs_.clear();
    err_.str("");
    // Clearing the environment keeps one case's marker out of the next case.
    env_.clear();
    if (c.detached_env) env_["BRENLO_INSTALLER_DETACHED"] = *c.detached_env;
    can_detach_ = c.can_detach;
    EXPECT_EQ(Run(c.args), 0);
    EXPECT_EQ(detach_requests_.size(), c.want_detach ? 1u : 0u);
    EXPECT_EQ(configs_.size(), c.want_detach ? 0u : 1u);
    EXPECT_EQ(err_.str(), "");  // no warning when detaching is simply not possible
  }
}

TEST_F(StartupTest, DetachedLaunchPrintsBannerAndFollowLines) {
  can_detach_ = true;
  env_["REPO_PASS"] = "repo-secret";
  // The value "pw" appears once, inside the banner; the empty --log-file= stays among the
  // forwarded arguments.
  EXPECT_EQ(Run({"--port", "9443", "--password", "pw", "--log-file="}), 0);
  ASSERT_EQ(detach_requests_.size(), 1u);
  const DetachRequest& r = detach_requests_[0];
  // The password travels through the handover, never as an argument.
  EXPECT_EQ(r.args, (std::vector<std::string>{"--port", "9443", "--log-file="}));
  EXPECT_EQ(r.password, "pw");
  // The operator's SSH address goes along, so the ufw step can keep it allowed.
  EXPECT_EQ(r.env_names, (std::vector<std::string>{"REPO_USER", "SSH_CONNECTION", "SSH_CLIENT",
                                                    "BRENLO_ALLOW_UNCHECKED_RUNTIMES", "BRENLO_RUNTIME_SUMS",
                                                    "BRENLO_EMBEDDED_RUNTIMES"}));
  // REPO_PASS, set in this test, goes in the separate list of secret names, not among the plain
  // names.
  EXPECT_EQ(r.secret_names, (std::vector<std::string>{"REPO_PASS"}));
  const std::string out = out_.str();
  EXPECT_NE(out.find("  Пароль: pw\n"), std::string::npos);
  EXPECT_NE(out.find(kRule + "\n\nУстановщик работает в фоне и переживёт обрыв связи.\n"
                             "Следить за ходом:  journalctl -u brenlo-installer -f\n"
                             "Остановить:        systemctl stop brenlo-installer\n"),
            std::string::npos)
      << out;
}

// With the unit already active, start-up only prints where to follow the log and neither detaches
// nor serves.
TEST_F(StartupTest, UnitAlreadyActive) {
  can_detach_ = true;
  unit_active_ = true;
  EXPECT_EQ(Run({"--log-file", "/var/log/x.log"}), 0);
  EXPECT_EQ(out_.str(), "Установка уже идёт в фоне.\nСледить за ходом: tail -f /var/log/x.log\n");
  EXPECT_TRUE(detach_requests_.empty());
  EXPECT_TRUE(configs_.empty());
}

// A failed detach prints a warning carrying the error, then serves in the foreground with exit
// status 0.
TEST_F(StartupTest, FailedDetachWarnsAndServesInForeground) {
  can_detach_ = true;
  detach_result_ = Error{"systemd-run: exit status 1: Unit brenlo-installer.service already exists."};
  EXPECT_EQ(Run({"--password", "pw"}), 0);
  EXPECT_EQ(err_.str(),
            "предупреждение: не удалось отсоединиться (systemd-run: exit status 1: Unit brenlo-installer.service "
            "already exists.); установка пойдёт в этом терминале и не переживёт его закрытия\n");
  EXPECT_EQ(configs_.size(), 1u);
}

// The copy reads the handover JSON named by the variable. It takes the password from it, puts the
// secrets into the environment, deletes the file, and masks the password as eight asterisks
// without the generated-password note.
TEST_F(StartupTest, DetachedCopyTakesHandoverAndMasksThePassword) {
  const std::string path = ::testing::TempDir() + "/handover-test";
  {
    // The inner scope closes the stream, so the file is complete before Run reads it.
    std::ofstream(path) << R"({"password":"from-launcher","secrets":{"REPO_PASS":"rp"}})";
  }
  env_["BRENLO_INSTALLER_DETACHED"] = "1";
  env_["BRENLO_INSTALLER_HANDOVER"] = path;
  EXPECT_EQ(Run({"--port", "9443"}), 0);
  ASSERT_EQ(configs_.size(), 1u);
  EXPECT_EQ(configs_[0].password, "from-launcher");
  EXPECT_EQ(env_["REPO_PASS"], "rp");
  EXPECT_FALSE(std::ifstream(path).good()) << "the handover file must be deleted";
  const std::string out = out_.str();
  EXPECT_NE(out.find("  Пароль: ********\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("from-launcher"), std::string::npos);
  EXPECT_EQ(out.find("сгенерирован"), std::string::npos);
}

// The handover is read even though the detached marker is unset; an unreadable handover gives exit
// 1 and no server.
TEST_F(StartupTest, MissingHandoverIsFatal) {
  env_["BRENLO_INSTALLER_HANDOVER"] = "/nonexistent/handover";
  EXPECT_EQ(Run({}), 1);
  EXPECT_TRUE(configs_.empty());
  // The regex checks only the timestamp's shape, since its value changes from run to run.
  EXPECT_TRUE(std::regex_match(err_.str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d handover: cannot read /nonexistent/handover\n)")))
      << err_.str();
}

// Server creation, the server run and web tree loading each fail with exit 1 and a timestamped
// line with its own prefix; when creation fails, no banner is printed.
TEST_F(StartupTest, FatalServerErrors) {
  new_server_result_ = Error{"boom"};
  EXPECT_EQ(Run({"--no-detach"}), 1);
  EXPECT_TRUE(std::regex_match(err_.str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d init server: boom\n)")))
      << err_.str();
  EXPECT_EQ(out_.str(), "");  // no banner for a server that does not exist

  err_.str("");
  new_server_result_ = Status::Ok();
  run_result_ = Error{"tls: CA setup: permission denied"};
  EXPECT_EQ(Run({"--no-detach"}), 1);
  // find is used because the line starts with a timestamp.
  EXPECT_NE(err_.str().find(" server: tls: CA setup: permission denied\n"), std::string::npos) << err_.str();

  err_.str("");
  p_.web_root = []() -> Result<FileTree> { return Error{"no web tree"}; };
  EXPECT_EQ(Run({"--no-detach"}), 1);
  EXPECT_NE(err_.str().find(" embed web: no web tree\n"), std::string::npos);
}

// Without a payloads hook the config has empty sources and no firewall tree. With one, the values
// it sets reach the config passed to new_server, so the hook runs before server creation.
TEST_F(StartupTest, ServerConfigCarriesThePayloads) {
  ASSERT_EQ(Run({"--no-detach"}), 0);
  ASSERT_EQ(configs_.size(), 1u);
  EXPECT_TRUE(configs_[0].wg_admin_source.empty());  // no filler: nothing to unpack
  EXPECT_FALSE(configs_[0].firewall_source.has_value());

  p_.payloads = [](server::Config& c) {
    c.wg_admin_source = "wg archive";
    c.cluster_agent_source = "agent archive";
    c.updater_script = "#!/bin/bash\n";
    c.firewall_source = FileTree(std::map<std::string, std::string_view>{{"firewall-sync.sh", "echo fw\n"}});
  };
  ASSERT_EQ(Run({"--no-detach"}), 0);
  ASSERT_EQ(configs_.size(), 2u);
  const server::Config& c = configs_[1];
  EXPECT_EQ(c.wg_admin_source, "wg archive");
  EXPECT_EQ(c.cluster_agent_source, "agent archive");
  EXPECT_EQ(c.updater_script, "#!/bin/bash\n");
  ASSERT_TRUE(c.firewall_source.has_value());
  EXPECT_EQ(c.firewall_source->Find("firewall-sync.sh"), "echo fw\n");
}

}  // namespace
}  // namespace brenlo::cli
