// Install control over the API: start and status, the restart rules, the journal,
// the payload unpacking and the live log WebSocket, with step operations of the
// test's own so nothing on the host is touched.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "install/runner.h"
#include "server/install_control.h"
#include "server_fixture_support.h"
#include "wizard/json_codec.h"

namespace brenlo::server {
namespace {

using namespace testing;
using wizard::Json;

Json ParsedOrNull(std::string_view text) {
  Result<Json> parsed = wizard::ParseJson(text);
  return parsed.ok() ? *parsed : Json();
}

constexpr auto kPatience = std::chrono::seconds(20);
constexpr const char* kRepoPassword = "repo-Pass-42";

// A door the "users" step waits at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class InstallAPI : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Set before any server thread runs; the journal masks it like the web password.
    ::setenv("REPO_PASS", kRepoPassword, 1);
    Config config = TestConfig(tmp_.path(), GetParam());
    config.journal_path = tmp_.path() + "/log/install.log";
    config.payload_root = tmp_.path() + "/payloads";
    config.firewall_source = FileTree(std::map<std::string, std::string_view>{{"firewall-sync.sh", "#!/bin/bash\n"}});
    auto options = std::make_shared<install::RunnerOptions>();
    options->progress_path = tmp_.path() + "/lib/progress.json";
    options->render_only = true;
    options->temp_dir = tmp_.path();
    for (const char* id : {"users", "harden", "certificates", "system"}) {
      options->operations[id] = [this, id](install::Runner& runner) -> brenlo::Status {
        if (std::string_view(id) != "users") return brenlo::Status::Ok();
        runner.log("info", "users", "before the gate");
        gate_.Wait();
        runner.log("info", "users", std::string("after the gate, password ") + kTestPassword);
        runner.log("info", "users", std::string("repository password ") + kRepoPassword);
        return brenlo::Status::Ok();
      };
    }
    config.runner_options = std::move(options);
    Result<std::unique_ptr<RunningServer>> started = RunningServer::Start(std::move(config));
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
    Result<std::string> token = Login(server_->endpoint(), kTestLogin, kTestPassword);
    ASSERT_TRUE(token.ok()) << token.error();
    token_ = *token;
  }
  void TearDown() override {
    gate_.Open();
    server_.reset();
    ::unsetenv("REPO_PASS");
  }

  Answer Call(const std::string& method, const std::string& path) {
    Result<Answer> answer = Fetch(server_->endpoint(), method, path, {{"Authorization", "Bearer " + token_}});
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : Answer{};
  }
  Json StatusJson() { return ParsedOrNull(Call("GET", "/api/install/status").body); }

  // Polls the status until the predicate holds; the last status seen.
  Json WaitFor(const std::function<bool(const Json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    Json status = StatusJson();
    while (!done(status) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      status = StatusJson();
    }
    return status;
  }
  static bool Finished(const Json& status) { return status["installing"] == false; }
  static bool Logged(const Json& status, const std::string& text) {
    for (const Json& line : status["log_buf"]) {
      if (line["text"] == text) return true;
    }
    return false;
  }

  std::unique_ptr<WebSocketClient> Viewer() {
    Result<std::unique_ptr<WebSocketClient>> client =
        WebSocketClient::Connect(server_->endpoint(), "/ws/install?token=" + token_, {});
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client.ok()) return nullptr;
    EXPECT_EQ((*client)->status(), 101);
    return std::move(client).value();
  }
  // Reads messages until one holds the text; every message read on the way.
  static std::vector<Json> ReadUntil(WebSocketClient& viewer, const std::string& text) {
    std::vector<Json> seen;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      Result<std::optional<std::string>> message = viewer.Next(std::chrono::milliseconds(200));
      if (!message.ok()) break;
      if (!message->has_value()) continue;
      seen.push_back(ParsedOrNull(**message));
      if (seen.back()["text"] == text) break;
    }
    return seen;
  }

  TempDir tmp_;
  Gate gate_;
  std::unique_ptr<RunningServer> server_;
  std::string token_;
};

INSTANTIATE_TEST_SUITE_P(TLSAndPlain, InstallAPI, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HTTPS" : "HTTP"; });

TEST_P(InstallAPI, StatusOfAFreshState) {
  Answer status = Call("GET", "/api/install/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, "{\"installing\":false,\"done\":false,\"error\":\"\",\"log_buf\":[]}\n");
}

TEST_P(InstallAPI, StartRunsOnceInTheBackground) {
  Answer started = Call("POST", "/api/install/start");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, "{\"ok\":true}\n");
  // Refused at once, before the run has got anywhere (it waits at the gate).
  Answer again = Call("POST", "/api/install/start");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "{\"error\":\"installation already running\"}\n");
  // The payloads were unpacked before the answer.
  EXPECT_EQ(ReadAll(tmp_.path() + "/payloads/firewall_embedded/firewall-sync.sh"), "#!/bin/bash\n");
  EXPECT_EQ(StatusJson()["installing"], true);

  gate_.Open();
  Json status = WaitFor(Finished);
  EXPECT_EQ(status["installing"], false);
  EXPECT_TRUE(Logged(status, std::string("after the gate, password ") + kTestPassword));

  // The journal holds the run with the web and repository passwords masked.
  const std::string journal = ReadAll(tmp_.path() + "/log/install.log");
  EXPECT_NE(journal.find("after the gate, password ***"), std::string::npos) << journal;
  EXPECT_NE(journal.find("repository password ***"), std::string::npos) << journal;
  EXPECT_EQ(journal.find(kTestPassword), std::string::npos);
  EXPECT_EQ(journal.find(kRepoPassword), std::string::npos);
}

TEST_P(InstallAPI, RestartTrimsTheLogAndMarksTheNewAttempt) {
  struct Case {
    size_t earlier;      // entries in the log before the start
    size_t kept;         // of which the newest stay
    bool separator;
  };
  for (const Case& c : {Case{0, 0, false}, Case{10, 10, true}, Case{4000, 4000, true}, Case{4500, 1000, true}}) {
    SCOPED_TRACE(std::to_string(c.earlier) + " earlier entries");
    const std::shared_ptr<wizard::State> state = server_->server().state();
    {
      auto lock = state->WriteLock();
      state->log_buf.clear();
      for (size_t i = 0; i < c.earlier; ++i) state->log_buf.push_back({"info", "old " + std::to_string(i), "x"});
    }
    gate_.Open();
    ASSERT_EQ(Call("POST", "/api/install/start").status, 200);
    WaitFor(Finished);
    const wizard::StateData after = state->Snapshot();
    ASSERT_GT(after.log_buf.size(), c.kept + 1);
    if (c.kept > 0) {
      EXPECT_EQ(after.log_buf.front().text, "old " + std::to_string(c.earlier - c.kept));
      EXPECT_EQ(after.log_buf[c.kept - 1].text, "old " + std::to_string(c.earlier - 1));
    }
    const wizard::LogMessage separator{"info", "──────── Новая попытка установки ────────", "install"};
    EXPECT_EQ(after.log_buf[c.kept] == separator, c.separator);
    EXPECT_NE(after.log_buf[c.kept + 1], separator);
  }
}

TEST_P(InstallAPI, WebSocketReplaysTheLogThenStreamsLive) {
  ASSERT_EQ(Call("POST", "/api/install/start").status, 200);
  const Json before = WaitFor([](const Json& s) { return Logged(s, "before the gate"); });
  ASSERT_TRUE(Logged(before, "before the gate"));

  std::unique_ptr<WebSocketClient> viewer = Viewer();
  ASSERT_NE(viewer, nullptr);
  const std::vector<Json> replay = ReadUntil(*viewer, "before the gate");
  ASSERT_EQ(Json(replay), before["log_buf"]);  // the whole log so far, oldest first

  gate_.Open();
  const std::string live = std::string("after the gate, password ") + kTestPassword;
  const std::vector<Json> streamed = ReadUntil(*viewer, live);
  ASSERT_FALSE(streamed.empty());
  EXPECT_EQ(streamed.back()["text"], live);
  const Json finished = WaitFor(Finished);

  // A viewer that comes after the end gets the whole log, then waits for more.
  std::unique_ptr<WebSocketClient> late = Viewer();
  ASSERT_NE(late, nullptr);
  const std::string last = finished["log_buf"].back()["text"];
  EXPECT_EQ(Json(ReadUntil(*late, last)), finished["log_buf"]);
  Result<std::optional<std::string>> more = late->Next(std::chrono::milliseconds(300));
  ASSERT_TRUE(more.ok()) << more.error();
  EXPECT_FALSE(more->has_value());
  EXPECT_TRUE(late->Close().ok());
  EXPECT_TRUE(viewer->Close().ok());
}

TEST(InstallControl, ListenPortIsTheNumberAfterTheLastColon) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0.0.0.0:8088", 8088}, {"[::1]:443", 443}, {":9000", 9000}, {"host:0", 0},
      {"host:-5", 0},         {"host:80x", 0},    {"host", 0},      {"host:", 0},
  };
  for (const auto& [address, port] : cases) EXPECT_EQ(ListenPort(address), port) << address;
}

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

size_t ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Viewers cost no thread while they are connected, and once they are gone (closed
// cleanly or dropped) nothing of them stays.
TEST_P(InstallAPI, ViewersLeaveNothingBehind) {
  Answer warm = Call("GET", "/api/install/status");  // handler threads exist from here on
  ASSERT_EQ(warm.status, 200);
  const size_t descriptors = OpenDescriptors();
  const size_t threads = ThreadCount();
  {
    std::vector<std::unique_ptr<WebSocketClient>> viewers;
    for (int i = 0; i < 20; ++i) viewers.push_back(Viewer());
    EXPECT_LE(ThreadCount(), threads + 1);
    for (size_t i = 0; i < viewers.size(); i += 2) EXPECT_TRUE(viewers[i]->Close().ok());
  }  // the other half just drop their connections
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (OpenDescriptors() > descriptors && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // (The warm-up's own connection may have closed meanwhile, hence "at most".)
  EXPECT_LE(OpenDescriptors(), descriptors);
  // The handler pool may have started a second thread when an upgrade arrived before
  // the previous handler thread was idle again; pool threads stay for reuse. A viewer
  // that kept a thread would show as one thread per viewer.
  EXPECT_LE(ThreadCount(), threads + 1);
}

// A server whose installations run with the given runner options (and payloads
// unpacked below `payload_root`), logged in.
struct OneOffServer {
  TempDir tmp;
  std::unique_ptr<RunningServer> server;
  std::string token;

  OneOffServer(std::shared_ptr<install::RunnerOptions> options, const std::string& payload_root = "") {
    Config config = TestConfig(tmp.path(), false);
    config.payload_root = payload_root.empty() ? tmp.path() + "/payloads" : payload_root;
    config.firewall_source = FileTree(std::map<std::string, std::string_view>{{"firewall-sync.sh", "#!/bin/bash\n"}});
    options->progress_path = tmp.path() + "/progress.json";
    options->render_only = true;
    config.runner_options = std::move(options);
    Result<std::unique_ptr<RunningServer>> started = RunningServer::Start(std::move(config));
    EXPECT_TRUE(started.ok()) << started.error();
    if (!started.ok()) return;
    server = std::move(started).value();
    Result<std::string> login = Login(server->endpoint(), kTestLogin, kTestPassword);
    EXPECT_TRUE(login.ok()) << login.error();
    if (login.ok()) token = *login;
  }
  Answer Call(const std::string& method, const std::string& path) {
    Result<Answer> answer = Fetch(server->endpoint(), method, path, {{"Authorization", "Bearer " + token}});
    return answer.ok() ? *answer : Answer{};
  }
  Json WaitUntilNotInstalling() {
    Json status;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    do {
      status = ParsedOrNull(Call("GET", "/api/install/status").body);
    } while (status["installing"] != false && std::chrono::steady_clock::now() < deadline);
    return status;
  }
};

// Whatever escapes the runner outside a step (here the progress file's clock) ends
// the run with the state no longer "installing" and the reason in its error, so the
// operator can start again without restarting the installer.
TEST(InstallCrash, AnExceptionOutsideAStepClearsInstalling) {
  for (const bool standard : {true, false}) {
    auto options = std::make_shared<install::RunnerOptions>();
    options->operations["users"] = [](install::Runner&) { return brenlo::Status::Ok(); };
    options->clock = [standard]() -> std::int64_t {
      if (standard) throw std::runtime_error("clock broke");
      throw 42;
    };
    OneOffServer one(std::move(options));
    ASSERT_EQ(one.Call("POST", "/api/install/start").status, 200);
    const Json status = one.WaitUntilNotInstalling();
    EXPECT_EQ(status["installing"], false);
    const std::string want = std::string("Установка прервана внутренней ошибкой установщика: ") +
                             (standard ? "clock broke" : "unknown exception");
    EXPECT_EQ(status["error"], want);
    EXPECT_EQ(status["log_buf"].back()["text"], "✗ " + want);
    EXPECT_EQ(one.Call("POST", "/api/install/start").status, 200) << "a new start is possible";
    one.WaitUntilNotInstalling();
  }
}

// The preview renders every planned step against a copy of the state: scripts or
// errors by step id in plan order, and nothing changes (state, log, progress file).
TEST(InstallPreview, RendersThePlanAndChangesNothing) {
  OneOffServer one(std::make_shared<install::RunnerOptions>(install::RunnerOptions{}));
  for (const char* step : {R"({"step":"components","data":{"vpn_server":true}})",
                           R"({"step":"users","data":[{"username":"ops","password":"pw-1"}]})"}) {
    Result<Answer> posted =
        Fetch(one.server->endpoint(), "POST", "/api/wizard/step", {{"Authorization", "Bearer " + one.token}}, step);
    ASSERT_TRUE(posted.ok() && posted->status == 200) << (posted.ok() ? posted->body : posted.error());
  }
  const std::string before = one.Call("GET", "/api/wizard/state").body;

  const Answer preview = one.Call("GET", "/api/install/preview");
  ASSERT_EQ(preview.status, 200) << preview.body;
  const Json answer = ParsedOrNull(preview.body);
  std::vector<std::string> ids;
  for (const auto& [id, script] : answer["scripts"].items()) ids.push_back(id);
  ASSERT_FALSE(ids.empty()) << preview.body;
  EXPECT_EQ(ids.front(), "users");
  const std::string users = answer["scripts"]["users"];
  EXPECT_TRUE(users.starts_with("#!/usr/bin/env bash\n")) << users;
  EXPECT_NE(users.find("'ops'"), std::string::npos);
  // The answers name no admin domain: the admin steps cannot render, and say why.
  ASSERT_TRUE(answer["errors"].contains("admin_services")) << preview.body;
  for (const auto& [id, error] : answer["errors"].items()) {
    EXPECT_EQ(error, "admin_services.domain: is empty; give the admin domain (or the server's public address)") << id;
  }
  EXPECT_EQ(one.Call("GET", "/api/wizard/state").body, before) << "the preview changed the state";
  EXPECT_FALSE(std::filesystem::exists(one.tmp.path() + "/progress.json"));
  EXPECT_EQ(Fetch(one.server->endpoint(), "GET", "/api/install/preview")->status, 401) << "a session is required";
}

// Payload folders that cannot be made safely stop the start: nothing runs.
TEST(InstallCrash, UnsafePayloadFolderRefusesTheStart) {
  TempDir outside;
  TempDir links;
  std::filesystem::create_directory_symlink(outside.path(), links.path() + "/tmp");
  std::atomic<int> ran{0};
  auto options = std::make_shared<install::RunnerOptions>();
  options->operations["users"] = [&ran](install::Runner&) {
    ++ran;
    return brenlo::Status::Ok();
  };
  OneOffServer one(std::move(options), links.path() + "/tmp");
  const Answer start = one.Call("POST", "/api/install/start");
  EXPECT_EQ(start.status, 500);
  const Json status = ParsedOrNull(one.Call("GET", "/api/install/status").body);
  EXPECT_EQ(status["installing"], false);
  const std::string error = status["error"];
  EXPECT_EQ(error.rfind("Установка не начата: extracting firewall source: ", 0), 0u) << error;
  EXPECT_EQ(ParsedOrNull(start.body)["error"], error);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

}  // namespace
}  // namespace brenlo::server
