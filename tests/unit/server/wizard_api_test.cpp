// The wizard's write endpoints and the answers file over HTTP, and the state swap of
// an import under many parallel requests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/base64.h"
#include "server/core.h"
#include "server/handlers.h"
#include "server_fixture_support.h"
#include "wizard/json_codec.h"

namespace brenlo::server {
namespace {

using namespace testing;
using wizard::DumpJson;
using wizard::Json;

Json ParsedOrNull(std::string_view text) {
  Result<Json> parsed = wizard::ParseJson(text);
  return parsed.ok() ? *parsed : Json();
}

class WizardAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<RunningServer>> started = RunningServer::Start(TestConfig(tmp_.path(), false));
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
    Result<std::string> token = Login(server_->endpoint(), kTestLogin, kTestPassword);
    ASSERT_TRUE(token.ok()) << token.error();
    token_ = *token;
  }

  Answer Post(const std::string& path, const std::string& body) {
    Result<Answer> answer = Fetch(server_->endpoint(), "POST", path,
                                  {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, body);
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : Answer{};
  }
  std::string StateText() {
    Result<Answer> answer = Fetch(server_->endpoint(), "GET", "/api/wizard/state", {{"Authorization", "Bearer " + token_}});
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? answer->body : "";
  }
  Json State() { return ParsedOrNull(StateText()); }

  TempDir tmp_;
  std::unique_ptr<RunningServer> server_;
  std::string token_;
};

TEST_F(WizardAPI, StepAppliesRecordsAndAnswersTheWholeState) {
  Answer answer = Post("/api/wizard/step", R"({"step":"system","data":{"hostname":"edge-7","timezone":"UTC"}})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, StateText());
  Json state = wizard::ParseJson(answer.body).value();
  EXPECT_EQ(state["system"]["hostname"], "edge-7");
  EXPECT_EQ(state["current_step"], "system");
  EXPECT_EQ(state["completed_steps"], Json::parse(R"(["system"])"));

  // Saving the same screen again records it once; another screen is appended.
  Post("/api/wizard/step", R"({"step":"system","data":{"timezone":"Europe/Berlin"}})");
  state = wizard::ParseJson(Post("/api/wizard/step", R"({"step":"users","data":[]})").body).value();
  EXPECT_EQ(state["completed_steps"], Json::parse(R"(["system","users"])"));
  EXPECT_EQ(state["system"]["hostname"], "edge-7");  // keys absent from a payload keep their value
  EXPECT_EQ(state["system"]["timezone"], "Europe/Berlin");
}

TEST_F(WizardAPI, StepAndCurrentRefusals) {
  const std::string before = StateText();
  struct Case {
    std::string path, body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/wizard/step", "", "invalid body"},
      {"/api/wizard/step", "[1]", "invalid body"},
      {"/api/wizard/step", R"({"step":5,"data":{}})", "invalid body"},
      {"/api/wizard/step", R"({"step":"system"} trailing)", "invalid body"},
      {"/api/wizard/step", R"({"step":"nope","data":{}})", "unknown step: nope"},
      {"/api/wizard/step", R"({"data":{}})", "unknown step: "},
      {"/api/wizard/step", R"({"step":"system","data":{"hostname":7}})",
       "json: cannot decode number into text field \"hostname\""},
      {"/api/wizard/current", "{", "invalid body"},
      {"/api/wizard/current", R"({"step":["x"]})", "invalid body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Answer answer = Post(c.path, c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, DumpJson(Json{{"error", c.error}}) + "\n");
  }
  EXPECT_EQ(StateText(), before);  // nothing applied, nothing recorded
}

TEST_F(WizardAPI, CurrentMovesThePositionOnly) {
  Answer moved = Post("/api/wizard/current", R"({"step":"anything-at-all"})");
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "{\"ok\":true}\n");
  EXPECT_EQ(State()["current_step"], "anything-at-all");
  EXPECT_EQ(Post("/api/wizard/current", R"({"step":""})").status, 200);
  EXPECT_EQ(Post("/api/wizard/current", "{}").status, 200);
  EXPECT_EQ(State()["current_step"], "anything-at-all");
  EXPECT_TRUE(State()["completed_steps"].is_null());
}

TEST_F(WizardAPI, ExportThenImportReplacesTheState) {
  Post("/api/wizard/step", R"({"step":"system","data":{"hostname":"Узел 1"}})");
  Answer file = Post("/api/config/export", R"({"password":"correct horse"})");
  ASSERT_EQ(file.status, 200) << file.body;
  EXPECT_EQ(file.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(file.Header("Content-Disposition"), "attachment; filename=\"brenlo-config------1.brenlocfg\"");

  const std::shared_ptr<wizard::State> old_state = server_->server().state();
  Post("/api/wizard/step", R"({"step":"system","data":{"hostname":"changed"}})");
  const std::string data = Base64Encode(file.body);

  Answer wrong = Post("/api/config/import", DumpJson(Json{{"data", data}, {"password", "wrong"}}));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, DumpJson(Json{{"error", "неверный пароль или файл повреждён"}}) + "\n");
  EXPECT_EQ(server_->server().state(), old_state);  // a failed import changes nothing

  Answer imported = Post("/api/config/import", DumpJson(Json{{"data", data}, {"password", "correct horse"}}));
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.body, StateText());
  EXPECT_NE(server_->server().state(), old_state);  // a new object, not a changed one
  Json state = State();
  EXPECT_EQ(state["system"]["hostname"], "Узел 1");
  EXPECT_EQ(state["current_step"], "install");
  EXPECT_EQ(Post("/api/config/import", R"({"data":"%%%","password":""})").body,
            DumpJson(Json{{"error", "файл не читается"}}) + "\n");
}

TEST_F(WizardAPI, ImportIsRefusedWhileAnInstallationRuns) {
  Answer file = Post("/api/config/export", "");
  const std::shared_ptr<wizard::State> running = server_->server().state();
  {
    auto lock = running->WriteLock();
    running->installing = true;
  }
  Answer refused = Post("/api/config/import", DumpJson(Json{{"data", Base64Encode(file.body)}}));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "{\"error\":\"installation already running\"}\n");
  EXPECT_EQ(server_->server().state(), running);
}

// Many step posts, position moves, reads and imports at once, straight through the
// routing (no sockets, so the threads really overlap). Every writer sets two
// members to the same mark in one step; any answer that shows them apart saw a
// torn state.
TEST(WizardConcurrency, ParallelStepsAndImportsNeverTearTheState) {
  TempDir tmp;
  Core core(TestConfig(tmp.path(), false));
  const std::string token = core.sessions.Create();
  auto request = [&](std::string method, std::string path, std::string body) {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.target = r.path;
    r.body = std::move(body);
    r.remote = "127.0.0.1:1";
    r.headers = {{"Authorization", "Bearer " + token}};
    return r;
  };
  auto step = [&](const std::string& mark) {
    return request("POST", "/api/wizard/step",
                   DumpJson(Json{{"step", "system"}, {"data", {{"hostname", mark}, {"timezone", mark}}}}));
  };
  // An exported file whose two members agree too.
  ASSERT_EQ(Route(core, step("imported")).status, 200);
  Response file = Route(core, request("POST", "/api/config/export", ""));
  ASSERT_EQ(file.status, 200);
  const std::string import_body = DumpJson(Json{{"data", Base64Encode(file.body)}});

  std::atomic<int> torn{0}, failed{0};
  auto check = [&](const Response& response) {
    if (response.status != 200) {
      ++failed;
      return;
    }
    Result<Json> state = wizard::ParseJson(response.body);
    if (!state || (*state)["system"]["hostname"] != (*state)["system"]["timezone"]) ++torn;
  };
  constexpr int kThreads = 12, kRounds = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string mark = "t" + std::to_string(t) + "-" + std::to_string(i);
        switch ((t + i) % 4) {
          case 0: check(Route(core, step(mark))); break;
          case 1: check(Route(core, request("GET", "/api/wizard/state", ""))); break;
          case 2: check(Route(core, request("POST", "/api/config/import", import_body))); break;
          default:
            if (Route(core, request("POST", "/api/wizard/current", DumpJson(Json{{"step", mark}}))).status != 200) {
              ++failed;
            }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  Json final_state = wizard::ParseJson(StateAnswer(*core.states.Current()).body).value();
  EXPECT_EQ(final_state["system"]["hostname"], final_state["system"]["timezone"]);
}

}  // namespace
}  // namespace brenlo::server
