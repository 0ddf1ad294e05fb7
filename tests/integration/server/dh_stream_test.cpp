// The `dh` generator's server-sent event stream from the real binary, read event by
// event. A stand-in openssl first on the binary's PATH plays the parts: it waits for
// the test before it finishes, fails, or talks forever until it is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "http_client_support.h"
#include "installer_process_support.h"
#include "wizard/json_text.h"

namespace brenlo::server {
namespace {

using namespace testing;
using wizard::Json;

constexpr const char* kPEM = "-----BEGIN DH PARAMETERS-----\nMIIBCAKCAQEA//stand-in\n-----END DH PARAMETERS-----\n";

// Reads the stream into events ("data: ...\n\n" each, the separator left out).
class EventReader {
 public:
  explicit EventReader(HttpClient& client) : client_(client) {}

  // The next event; nothing when the stream has ended.
  Result<std::optional<std::string>> Next() {
    for (;;) {
      if (const size_t end = pending_.find("\n\n"); end != std::string::npos) {
        std::string event = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return std::optional<std::string>(std::move(event));
      }
      Result<std::optional<std::string>> piece = client_.NextBodyPiece(kClientWait);
      if (!piece) return piece.AsError();
      if (!piece->has_value()) {
        if (!pending_.empty()) return Error{"stream ended inside an event: " + pending_};
        return std::optional<std::string>();
      }
      pending_ += **piece;
    }
  }

 private:
  HttpClient& client_;
  std::string pending_;
};

class DHStream : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_.path() + "/bin";
    std::filesystem::create_directories(bin_);
    const std::string dir = tmp_.path();
    std::ofstream(bin_ + "/openssl") << "#!/bin/sh\n"
                                     << "[ \"$1\" = dhparam ] || exit 9\n"
                                     << "echo $$ > '" << dir << "/pid.'\"$2\"\n"
                                     << "case \"$2\" in\n"
                                     << "2048) printf 'Generating DH parameters, 2048 bit long safe prime\\n' >&2\n"
                                     << "  while [ ! -e '" << dir << "/go' ]; do sleep 0.02; done\n"
                                     << "  printf '..\\r.+' >&2; sleep 0.1; printf '++\\n' >&2\n"
                                     << "  printf '%s' '" << kPEM << "' ;;\n"
                                     << "3072) printf 'no luck\\n' >&2; exit 3 ;;\n"
                                     << "4096) exec sh -c 'while :; do printf . >&2; sleep 0.05; done' ;;\n"
                                     << "esac\n";
    std::filesystem::permissions(bin_ + "/openssl", std::filesystem::perms::owner_all);
  }

  void Start(const std::string& path) {
    const std::uint16_t port = FreePort();
    installer_ = std::make_unique<Installer>(
        Args("127.0.0.1", port),
        std::vector<std::string>{"BRENLO_INSTALLER_TLS_DIR=" + tmp_.path() + "/tls", "PATH=" + path});
    Result<BinarySession> session = LogIn(*installer_, port, tmp_.path() + "/tls");
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = *session;
  }

  // A started stream: the connection, whose answer header has been read.
  std::unique_ptr<HttpClient> Open(const std::string& body) {
    Result<std::unique_ptr<HttpClient>> client = HttpClient::Connect(session_.endpoint);
    EXPECT_TRUE(client.ok()) << client.error();
    if (!client) return nullptr;
    Result<Answer> head = (*client)->SendForStream("POST", "/api/generate/dh", session_.bearer, body);
    EXPECT_TRUE(head.ok()) << head.error();
    if (!head) return nullptr;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("Content-Type").value_or(""), "text/event-stream");
    EXPECT_EQ(head->Header("Cache-Control").value_or(""), "no-cache");
    return std::move(client).value();
  }

  // All events to the end: the progress texts and the final JSON.
  std::pair<std::vector<std::string>, Json> ReadToEnd(HttpClient& client) {
    EventReader events(client);
    std::vector<std::string> all;
    for (;;) {
      Result<std::optional<std::string>> event = events.Next();
      EXPECT_TRUE(event.ok()) << event.error();
      if (!event || !event->has_value()) break;
      all.push_back(**event);
    }
    if (all.empty()) return {};
    Result<Json> parsed = wizard::ParseJson(all.back().substr(6));
    Json last = parsed ? *parsed : Json();
    all.pop_back();
    return {all, last};
  }

  pid_t StandInPid(const std::string& bits) {
    for (int i = 0; i < 500; ++i) {
      pid_t pid = 0;
      if (std::ifstream(tmp_.path() + "/pid." + bits) >> pid) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  TempFolder tmp_;
  std::string bin_;
  std::unique_ptr<Installer> installer_;
  BinarySession session_;
};

TEST_F(DHStream, ProgressEventsAsTheyComeThenTheResultAndOneGenerationAtATime) {
  Start(bin_ + ":" + std::getenv("PATH"));
  if (HasFatalFailure()) return;
  std::unique_ptr<HttpClient> stream = Open(R"({"bits":"4096"})");  // wrong type: 2048
  ASSERT_TRUE(stream);
  EventReader events(*stream);
  // The first progress event arrives while openssl is still waiting for the test.
  Result<std::optional<std::string>> first = events.Next();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->value_or(""), "data: Generating DH parameters, 2048 bit long safe prime");

  // Meanwhile a second generation is refused at once.
  Result<Answer> second = Fetch(session_.endpoint, "POST", "/api/generate/dh", session_.bearer, "");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(second->body,
            "{\"error\":\"a Diffie-Hellman generation is already running; try again when it has finished\"}\n");

  std::ofstream(tmp_.path() + "/go") << "";
  std::string progress;
  std::optional<Json> result;
  for (;;) {
    Result<std::optional<std::string>> event = events.Next();
    ASSERT_TRUE(event.ok()) << event.error();
    if (!event->has_value()) break;
    ASSERT_FALSE(result.has_value()) << "an event after the result: " << **event;
    ASSERT_TRUE((*event)->starts_with("data: ")) << **event;
    EXPECT_EQ((*event)->find_first_of("\r\n"), std::string::npos) << **event;
    const std::string data = (*event)->substr(6);
    if (Result<Json> json = wizard::ParseJson(data); json && json->is_object()) {
      result = *json;
    } else {
      progress += data;
    }
  }
  EXPECT_EQ(progress, "...+++");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Json{{"dh", kPEM}}));

  // The slot is free again: a failing generation still answers 200 with its error.
  std::unique_ptr<HttpClient> failing = Open(R"({"bits":3072})");
  ASSERT_TRUE(failing);
  auto [failed_progress, failed] = ReadToEnd(*failing);
  EXPECT_EQ(failed_progress, std::vector<std::string>{"data: no luck"});
  EXPECT_EQ(failed, (Json{{"error", "openssl dhparam failed: exit status 3"}}));
}

TEST_F(DHStream, AClientThatGoesAwayStopsOpenssl) {
  Start(bin_ + ":" + std::getenv("PATH"));
  if (HasFatalFailure()) return;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(tmp_.path() + "/pid.4096");
    std::unique_ptr<HttpClient> stream = Open(R"({"bits":4096})");
    ASSERT_TRUE(stream);
    EventReader events(*stream);
    Result<std::optional<std::string>> event = events.Next();
    ASSERT_TRUE(event.ok() && event->has_value()) << event.error();
    EXPECT_TRUE(std::regex_match(**event, std::regex("data: \\.+"))) << **event;
    const pid_t pid = StandInPid("4096");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, 0), 0);
    stream->Drop();
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = ::kill(pid, 0) != 0 && errno == ESRCH;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "openssl still runs after its client went away";
  }
}

TEST_F(DHStream, WithoutOpensslOneErrorEvent) {
  std::filesystem::create_directories(tmp_.path() + "/empty");
  Start(tmp_.path() + "/empty");
  if (HasFatalFailure()) return;
  std::unique_ptr<HttpClient> stream = Open("");
  ASSERT_TRUE(stream);
  auto [progress, result] = ReadToEnd(*stream);
  EXPECT_TRUE(progress.empty());
  ASSERT_TRUE(result.is_object()) << result;
  EXPECT_EQ(result.size(), 1u);
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("openssl dhparam: exec: \"openssl\": ")) << result;
}

}  // namespace
}  // namespace brenlo::server
