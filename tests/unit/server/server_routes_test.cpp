/*
 * Runs a real server per test, over HTTPS and over plain HTTP, and checks routing and
 * authentication, the report and CA downloads, the wizard state encoding, throttled logins, access
 * to the log WebSocket, request size limits, diagnostic log lines, TLS versions and suites, and
 * how Run reports its end. ServerRoutes serves a two-file in-memory web root and logs in during
 * setup, so every test starts with a bearer token. The TLS, AnswersAtOnce and ServerRun tests
 * build their own servers or requests.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "common/file_io.h"
#include "common/files.h"
#include "server/handlers.h"
#include "server_fixture_support.h"
#include "wizard/json_codec.h"

namespace brenlo::server {
namespace {

using namespace testing;

// The texts are function statics, so they outlive every server built from this tree, and the route
// table compares bodies against exactly these bytes.
FileTree TestWebRoot() {
  static const std::string index = "<!doctype html><title>wizard</title>\n";
  static const std::string app = "console.log('app');\n";
  return FileTree({{"index.html", index}, {"assets/app.js", app}});
}

class ServerRoutes : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter chooses TLS. A failed start or login ends the test in SetUp, so no test body
  // runs without a server and a token.
  void SetUp() override {
    Config config = TestConfig(tmp_.path(), GetParam());
    config.web_root = TestWebRoot();
    Result<std::unique_ptr<RunningServer>> started = RunningServer::Start(std::move(config));
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
    Result<std::string> token = Login(server_->endpoint(), kTestLogin, kTestPassword);
    ASSERT_TRUE(token.ok()) << token.error();
    token_ = *token;
  }
  Endpoint endpoint() const { return server_->endpoint(); }
  HeaderList Bearer() const { return {{"Authorization", "Bearer " + token_}}; }

  // A transport failure is reported once here and turned into an empty Answer, so a table loop
  // goes on to its next case.
  Answer Must(Result<Answer> answer) {
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : Answer{};
  }

  TempDir tmp_;
  std::unique_ptr<RunningServer> server_;
  std::string token_;
};

INSTANTIATE_TEST_SUITE_P(TLSAndPlain, ServerRoutes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HTTPS" : "HTTP"; });

TEST_P(ServerRoutes, RouteTable) {
  struct Case {
    std::string method, path;
    bool session;
    int status;
    std::string body;  // exact body; "*" checks only the status
    std::string type;  // Content-Type prefix
  };
  const std::string json = "application/json";
  const std::string text = "text/plain";
  // Under /api/ the session is checked before the route: GET /api/wizard/step gives 401 without a
  // session and 404 with one. /api/auth/me answers any method, while /api/generate/password
  // rejects GET with 405. Everything else, including "/api" and "/apix/y", goes to the static
  // files. Those are served for any method, dot segments are resolved, a path above the root gets
  // a plain-text 404, and so does a missing file.
  const std::vector<Case> cases = {
      {"GET", "/api/wizard/step", true, 404, "{\"error\":\"not found\"}\n", json},
      {"GET", "/api/wizard/step", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"GET", "/api/auth/login", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"GET", "/api/auth/login", true, 404, "{\"error\":\"not found\"}\n", json},
      {"PUT", "/api/auth/logout", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"GET", "/api/auth/logout", true, 404, "{\"error\":\"not found\"}\n", json},
      {"GET", "/api/auth/me", true, 200, "{\"login\":\"admin\",\"version\":\"test-1.2.3\"}\n", json},
      {"DELETE", "/api/auth/me", true, 200, "{\"login\":\"admin\",\"version\":\"test-1.2.3\"}\n", json},
      {"GET", "/api/auth/me", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"POST", "/api/wizard/state", true, 404, "{\"error\":\"not found\"}\n", json},
      {"GET", "/api/wizard/state", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"GET", "/api/unknown", true, 404, "{\"error\":\"not found\"}\n", json},
      {"GET", "/api/", true, 404, "{\"error\":\"not found\"}\n", json},
      {"POST", "/api/wizard/step", true, 400, "{\"error\":\"invalid body\"}\n", json},
      {"GET", "/api/generate/password", true, 405, "{\"error\":\"method not allowed\"}\n", json},
      {"GET", "/api/report/zip", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"GET", "/api/report", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"POST", "/api/report", true, 404, "{\"error\":\"not found\"}\n", json},
      {"GET", "/api/ca-cert", false, 401, "{\"error\":\"unauthorized\"}\n", json},
      {"GET", "/api/ca-cert", true, 404,
       "{\"error\":\"CA certificate not found (was self-signed TLS mode selected?)\"}\n", json},
      {"POST", "/api/ca-cert", true, 404, "{\"error\":\"not found\"}\n", json},
      {"GET", "/api", false, 404, "404 page not found\n", text},
      {"GET", "/apix/y", false, 404, "404 page not found\n", text},
      {"GET", "/", false, 200, "<!doctype html><title>wizard</title>\n", "text/html"},
      {"GET", "/index.html", false, 200, "<!doctype html><title>wizard</title>\n", "text/html"},
      {"POST", "/assets/app.js", false, 200, "console.log('app');\n", "text/javascript"},
      {"GET", "/assets/../assets/./app.js", false, 200, "console.log('app');\n", "text/javascript"},
      {"GET", "/../../etc/passwd", false, 404, "404 page not found\n", text},
      {"GET", "/assets/missing.css", false, 404, "404 page not found\n", text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.session ? " with session" : ""));
    Answer answer = Must(Fetch(endpoint(), c.method, c.path, c.session ? Bearer() : HeaderList{}));
    EXPECT_EQ(answer.status, c.status);
    // A body of "*" means only the status and content type are compared.
    if (c.body != "*") {
      EXPECT_EQ(answer.body, c.body);
    }
    // A missing header becomes "", which fails every expected prefix because none of them is
    // empty.
    EXPECT_TRUE(answer.Header("Content-Type").value_or("").starts_with(c.type))
        << answer.Header("Content-Type").value_or("(none)");
  }
}

// The connection's own thread answers only what is in memory; everything that may
// wait (logins, key generation, detection, the install, the log stream) goes to a
// handler thread.
TEST(AnswersAtOnce, OnlyRequestsAnsweredFromMemory) {
  // A static file is answered at once for GET and HEAD, but not for POST, even though POST serves
  // the same file in the route table.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"GET", "/api/wizard/state", true},       {"GET", "/api/auth/me", true},
      {"GET", "/", true},                       {"HEAD", "/assets/app.js", true},
      {"POST", "/api/wizard/state", false},     {"POST", "/api/wizard/step", false},
      {"POST", "/api/auth/login", false},       {"GET", "/api/generate/dh", false},
      {"POST", "/api/detect/ip", false},        {"GET", "/api/install/status", false},
      {"GET", "/api/install/preview", false},   {"GET", "/api/report/zip", false},
      {"GET", "/ws/install", false},            {"GET", "/ca.crt", false},
      {"POST", "/assets/app.js", false},
  };
  for (const auto& [method, path, at_once] : cases) {
    // Only the method and path are filled in, so the decision needs no headers, session or body.
    Request request;
    request.method = method;
    request.path = path;
    EXPECT_EQ(AnswersAtOnce(request), at_once) << method << " " << path;
  }
}

// The report holds passwords and keys: a page and an archive no cache keeps.
TEST_P(ServerRoutes, ReportPageAndArchive) {
  Answer page = Must(Fetch(endpoint(), "GET", "/api/report", Bearer()));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_NE(page.body.find("<h1>Brenlo Installer — Отчёт об установке</h1>"), std::string::npos);

  // The archive must begin with the ZIP local file header signature "PK\x03\x04".
  Answer zip = Must(Fetch(endpoint(), "GET", "/api/report/zip", Bearer()));
  EXPECT_EQ(zip.status, 200);
  EXPECT_EQ(zip.Header("Content-Type"), "application/zip");
  EXPECT_EQ(zip.Header("Content-Disposition"), "attachment; filename=\"brenlo-install-report.zip\"");
  EXPECT_EQ(zip.Header("Cache-Control"), "no-store");
  EXPECT_TRUE(zip.body.starts_with("PK\x03\x04")) << zip.body.substr(0, 8);
}

TEST_P(ServerRoutes, InstallerCADownload) {
  Answer answer = Must(Fetch(endpoint(), "GET", "/ca.crt"));
  // With TLS, /ca.crt needs no session and serves exactly the PEM the fixture read from
  // tls_dir/ca.crt at start. In plain mode it answers 404 with a plain-text message.
  if (GetParam()) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, server_->ca_pem);
    EXPECT_TRUE(answer.body.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(answer.Header("Content-Type"), "application/x-x509-ca-cert");
    EXPECT_EQ(answer.Header("Content-Disposition"), "attachment; filename=\"brenlo-installer-ca.crt\"");
  } else {
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "CA certificate not available\n");
  }
}

TEST_P(ServerRoutes, PanelsCADownload) {
  // This writes the file at the admin_ca_path TestConfig set. In the route table the file was
  // absent, which is why that table shows 404.
  ASSERT_TRUE(WriteFileAtomic(tmp_.path() + "/admin-ca.crt", "PANEL CA PEM\n", 0644).ok());
  Answer answer = Must(Fetch(endpoint(), "GET", "/api/ca-cert", Bearer()));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "PANEL CA PEM\n");
  EXPECT_EQ(answer.Header("Content-Type"), "application/x-pem-file");
  EXPECT_EQ(answer.Header("Content-Disposition"), "attachment; filename=\"brenlo-admin-ca.crt\"");

  // Putting a directory in the file's place makes the read fail; the 500 answer names the path it
  // could not read.
  ASSERT_EQ(unlink((tmp_.path() + "/admin-ca.crt").c_str()), 0);
  ASSERT_EQ(mkdir((tmp_.path() + "/admin-ca.crt").c_str(), 0700), 0);
  Answer unreadable = Must(Fetch(endpoint(), "GET", "/api/ca-cert", Bearer()));
  EXPECT_EQ(unreadable.status, 500);
  EXPECT_NE(unreadable.body.find("admin-ca.crt"), std::string::npos) << unreadable.body;
}

TEST_P(ServerRoutes, WizardStateIsTheEncodedRecord) {
  const std::shared_ptr<wizard::State> state = server_->server().state();
  {
    auto lock = state->WriteLock();
    state->primary_name = "<a&b>";
  }
  Answer answer = Must(Fetch(endpoint(), "GET", "/api/wizard/state", Bearer()));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json");
  std::string want;
  {
    auto lock = state->ReadLock();
    // The expected body comes from the same encoder, run on the StateData part of the live state
    // under a read lock, plus the handler's trailing newline.
    want = wizard::EncodeJson(static_cast<const wizard::StateData&>(*state));
  }
  EXPECT_EQ(answer.body, want + "\n");
  EXPECT_NE(answer.body.find("\"primary_name\":\"\\u003ca\\u0026b\\u003e\""), std::string::npos);
  // A fresh state starts at the "profile" step.
  EXPECT_NE(answer.body.find("\"current_step\":\"profile\""), std::string::npos);
}

TEST_P(ServerRoutes, LoginSetsTheSessionCookie) {
  // The unknown "extra" field does not stop the login.
  Answer answer = Must(Fetch(endpoint(), "POST", "/api/auth/login", {},
                             R"({"login":"admin","password":"s3cret-Pass","extra":1})"));
  ASSERT_EQ(answer.status, 200);
  std::smatch match;
  // The token is 48 lowercase hex digits. The body is matched whole, so it cannot hold any other
  // field.
  ASSERT_TRUE(std::regex_match(answer.body, match,
                               std::regex(R"re(\{"ok":true,"token":"([0-9a-f]{48})"\}\n)re")))
      << answer.body;
  const std::string token = match[1];
  const std::string secure = GetParam() ? "; Secure" : "";
  // Exactly one cookie is set, with Max-Age 86400 (24 hours). Secure appears only over HTTPS, so
  // the cookie still works over plain HTTP.
  EXPECT_EQ(answer.AllHeaders("Set-Cookie"),
            std::vector<std::string>{"session=" + token + "; Path=/; Max-Age=86400; HttpOnly" +
                                     secure + "; SameSite=Lax"});
  Answer me = Must(Fetch(endpoint(), "GET", "/api/auth/me", {{"Cookie", "session=" + token}}));
  EXPECT_EQ(me.status, 200);
  EXPECT_NE(token, token_);  // every login has its own session
  EXPECT_EQ(Must(Fetch(endpoint(), "GET", "/api/auth/me", Bearer())).status, 200);
}

TEST_P(ServerRoutes, LoginRefusals) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const std::string invalid_body = "{\"error\":\"invalid body\"}\n";
  const std::string invalid_credentials = "{\"error\":\"invalid credentials\"}\n";
  // A body that is not a JSON object, or one with a login that is not a string, is rejected as
  // invalid (400). Otherwise the login and password must match exactly, with no case folding and
  // no trimming, and a missing password counts as wrong (401).
  const std::vector<Case> cases = {
      {"", 400, invalid_body},
      {"not json", 400, invalid_body},
      {"[]", 400, invalid_body},
      {"null", 400, invalid_body},
      {R"({"login":5,"password":"s3cret-Pass"})", 400, invalid_body},
      {R"({"login":"admin","password":"wrong"})", 401, invalid_credentials},
      {R"({"login":"nobody","password":"s3cret-Pass"})", 401, invalid_credentials},
      {R"({"login":"Admin","password":"s3cret-Pass"})", 401, invalid_credentials},
      {R"({"login":"admin ","password":"s3cret-Pass"})", 401, invalid_credentials},
      {R"({"login":"admin","password":"s3cret-Pass "})", 401, invalid_credentials},
      {R"({"login":"admin"})", 401, invalid_credentials},
  };
  for (const Case& c : cases) {
    Answer answer = Must(Fetch(endpoint(), "POST", "/api/auth/login", {}, c.body));
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
    // No refusal may set a cookie.
    EXPECT_TRUE(answer.AllHeaders("Set-Cookie").empty()) << c.body;
  }
}

TEST_P(ServerRoutes, FailedLoginsWaitWithoutBlockingOthers) {
  constexpr int kFailures = 80;  // more than there are handler threads
  // Every connection is made first, so only the requests themselves compete. They
  // come from four addresses, as one address may hold only 64 connections.
  std::vector<std::unique_ptr<HttpClient>> failing;
  for (int i = 0; i < kFailures; ++i) {
    Endpoint from = endpoint();
    from.source = "127.0.0." + std::to_string(2 + i % 4);
    Result<std::unique_ptr<HttpClient>> client = HttpClient::Connect(from);
    ASSERT_TRUE(client.ok()) << client.error();
    failing.push_back(std::move(client).value());
  }
  Result<std::unique_ptr<HttpClient>> other = HttpClient::Connect(endpoint());
  ASSERT_TRUE(other.ok()) << other.error();
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (auto& client : failing) {
    // Each thread sends one wrong password on its own open connection and counts a 401 as a
    // refusal.
    clients.emplace_back([&] {
      Result<Answer> answer =
          client->Send("POST", "/api/auth/login", {}, R"({"login":"admin","password":"guess"})");
      if (answer.ok() && answer->status == 401) ++refused;
      ++answered;
    });
  }
  // While the failed logins are held back, another client is served.
  Answer me = Must((*other)->Send("GET", "/api/auth/me", Bearer()));
  // This is taken right after the /me answer arrives. If it is zero, no failed login was answered
  // before the other client was served, so the refusals were still being held back.
  const int answered_before_me = answered.load();
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(answered_before_me, 0);
  // Every held-back login is still answered, each with 401.
  EXPECT_EQ(refused.load(), kFailures);
}

TEST_P(ServerRoutes, LogoutEndsOnlyTheCookieSession) {
  // Logout always clears the cookie. It ends only the session named by the cookie, so after a
  // bearer-only logout the same token still works.
  Answer bearer_logout = Must(Fetch(endpoint(), "POST", "/api/auth/logout", Bearer()));
  EXPECT_EQ(bearer_logout.status, 200);
  EXPECT_EQ(bearer_logout.body, "{\"ok\":true}\n");
  EXPECT_EQ(bearer_logout.AllHeaders("Set-Cookie"), std::vector<std::string>{"session=; Path=/; Max-Age=0"});
  EXPECT_EQ(Must(Fetch(endpoint(), "GET", "/api/auth/me", Bearer())).status, 200);

  Answer cookie_logout =
      Must(Fetch(endpoint(), "POST", "/api/auth/logout", {{"Cookie", "session=" + token_}}));
  EXPECT_EQ(cookie_logout.status, 200);
  EXPECT_EQ(Must(Fetch(endpoint(), "GET", "/api/auth/me", Bearer())).status, 401);
  // Logging out without any session is fine too.
  EXPECT_EQ(Must(Fetch(endpoint(), "POST", "/api/auth/logout")).status, 200);
}

TEST_P(ServerRoutes, InstallLogWebSocketAccess) {
  // Same-origin means the exact scheme, host and port the client connected to.
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  const std::string scheme = GetParam() ? "https://" : "http://";
  struct Case {
    std::string name, target;
    HeaderList headers;
    int status;
    std::string body;
  };
  // Credentials may come from a query token, the cookie or a bearer header. A request with no
  // Origin is accepted. An Origin that differs in host or in port, or is "null", gets 403.
  const std::vector<Case> cases = {
      {"no credentials", "/ws/install", {}, 401, "unauthorized\n"},
      {"bad query token", "/ws/install?token=abc", {}, 401, "unauthorized\n"},
      {"query token", "/ws/install?token=" + token_, {}, 101, ""},
      {"cookie", "/ws/install", {{"Cookie", "session=" + token_}}, 101, ""},
      {"bearer", "/ws/install", Bearer(), 101, ""},
      {"same origin", "/ws/install?token=" + token_, {{"Origin", scheme + host}}, 101, ""},
      {"foreign origin", "/ws/install?token=" + token_, {{"Origin", "https://evil.example"}}, 403, "*"},
      {"other port", "/ws/install?token=" + token_, {{"Origin", scheme + "127.0.0.1:1"}}, 403, "*"},
      {"bad origin", "/ws/install?token=" + token_, {{"Origin", "null"}}, 403, "*"},
  };
  for (const Case& c : cases) {
    Result<WebSocketOutcome> outcome = TryWebSocket(endpoint(), c.target, c.headers);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->status, c.status) << c.name;
    if (c.body != "*") {
      EXPECT_EQ(outcome->body, c.body) << c.name;
    }
    // An accepted handshake must stay open until the client closes it, and then close cleanly.
    if (c.status == 101) {
      EXPECT_TRUE(outcome->stayed_open) << c.name;
      EXPECT_TRUE(outcome->closed_cleanly) << c.name;
    }
  }
  // A plain GET with credentials is not a handshake.
  Answer plain = Must(Fetch(endpoint(), "GET", "/ws/install", Bearer()));
  EXPECT_EQ(plain.status, 400);
  Answer anonymous = Must(Fetch(endpoint(), "GET", "/ws/install"));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "unauthorized\n");
  EXPECT_TRUE(anonymous.Header("Content-Type").value_or("").starts_with("text/plain"));
}

TEST_P(ServerRoutes, RequestSizeLimits) {
  Result<std::unique_ptr<HttpClient>> big = HttpClient::Connect(endpoint());
  ASSERT_TRUE(big.ok());
  // A 70 KiB header line is refused with 431.
  Answer header = Must((*big)->SendRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " +
                                       std::string(70 * 1024, 'x') + "\r\n\r\n"));
  EXPECT_EQ(header.status, 431);
  // With a session the body may be larger.
  Answer session_body = Must(Fetch(endpoint(), "POST", "/api/auth/me", Bearer(), std::string(1 << 20, ' ')));
  EXPECT_EQ(session_body.status, 200);
  // Oversized bodies are refused from their announced size, before they are sent.
  struct Case {
    std::string name, head;
  };
  const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
  // The announced sizes are 66561 bytes (65 KiB plus one) without a session and 17 MiB with one.
  // The chunk sizes are in hex: 0x1100000 is 17 MiB and 0x11000 is 68 KiB. Only "abc" follows each
  // chunk size, so a 413 shows the refusal came from the number alone.
  const std::vector<Case> cases = {
      {"open, length", "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 66561\r\n\r\n"},
      {"session, length", "POST /api/auth/me HTTP/1.1\r\nHost: x\r\n" + auth +
                              "Content-Length: " + std::to_string(17 << 20) + "\r\n\r\n"},
      {"session, chunk", "POST /api/auth/me HTTP/1.1\r\nHost: x\r\n" + auth +
                             "Transfer-Encoding: chunked\r\n\r\n1100000\r\nabc"},
      {"open, chunk", "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n11000\r\nabc"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh connection, so one refusal cannot affect the next.
    Result<std::unique_ptr<HttpClient>> client = HttpClient::Connect(endpoint());
    ASSERT_TRUE(client.ok());
    Answer answer = Must((*client)->SendRaw(c.head));
    EXPECT_EQ(answer.status, 413) << c.name;
  }
}

TEST_P(ServerRoutes, BadRequestsAndKeepAlive) {
  Result<std::unique_ptr<HttpClient>> client = HttpClient::Connect(endpoint());
  ASSERT_TRUE(client.ok()) << client.error();
  // Three answers on one connection show keep-alive; the bad escape on the same connection then
  // gets 400.
  for (int i = 0; i < 3; ++i) {
    Answer answer = Must((*client)->Send("GET", "/api/auth/me", Bearer()));
    EXPECT_EQ(answer.status, 200);
  }
  Answer bad_escape = Must((*client)->Send("GET", "/bad%zz"));
  EXPECT_EQ(bad_escape.status, 400);
  Result<std::unique_ptr<HttpClient>> raw = HttpClient::Connect(endpoint());
  ASSERT_TRUE(raw.ok());
  // A request line that is not HTTP gets 400 on a fresh connection.
  Answer garbage = Must((*raw)->SendRaw("NOT HTTP AT ALL\r\n\r\n"));
  EXPECT_EQ(garbage.status, 400);
}

TEST_P(ServerRoutes, DiagnosticLines) {
  ::testing::internal::CaptureStderr();
  Must(Fetch(endpoint(), "GET", "/api/auth/me?x=1", Bearer()));
  Must(Fetch(endpoint(), "POST", "/api/auth/login", {}, R"({"login":"ad\"min\n","password":"pw-guess-123"})"));
  Must(Fetch(endpoint(), "POST", "/api/auth/login", {}, R"({"login":"admin","password":"s3cret-Pass"})"));
  Must(Fetch(endpoint(), "GET", "/a%0Ab"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // This pattern matches the 20-character DiagTimestamp prefix.
  const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  // The request line is logged without its query string ("?x=1" is absent) and with the client's
  // address and port.
  EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + stamp + R"(\[REQ\] GET /api/auth/me from 127\.0\.0\.1:\d+\n)")))
      << log;
  // The attempted login goes through QuoteText, so its quote and newline show as \" and \n.
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(\[AUTH\] login FAILED for "ad\\"min\\n"\n)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(\[AUTH\] login OK for "admin"\n)"))) << log;
  // The path "%0A" decodes to a newline, and EscapeControls logs it as \x0a.
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(\[REQ\] GET /a\\x0ab from )"))) << log;
  // Neither password nor the session token may appear anywhere in the log.
  EXPECT_EQ(log.find("s3cret-Pass"), std::string::npos);
  EXPECT_EQ(log.find("pw-guess-123"), std::string::npos);
  EXPECT_EQ(log.find(token_), std::string::npos);
}

TEST(ServerTLS, OldProtocolVersionsAreRefused) {
  TempDir tmp;
  Result<std::unique_ptr<RunningServer>> server = RunningServer::Start(TestConfig(tmp.path(), true));
  ASSERT_TRUE(server.ok()) << server.error();
  // TLS 1.1 must fail with an error that mentions "protocol version", and 1.0 must fail too. 1.2
  // and 1.3 must succeed, and the answer string starts with the version's name.
  Result<std::string> tls11 = TLSHandshake((*server)->port(), TLS1_1_VERSION);
  ASSERT_FALSE(tls11.ok());
  EXPECT_NE(tls11.error().find("protocol version"), std::string::npos) << tls11.error();
  Result<std::string> tls10 = TLSHandshake((*server)->port(), TLS1_VERSION);
  EXPECT_FALSE(tls10.ok());
  Result<std::string> tls12 = TLSHandshake((*server)->port(), TLS1_2_VERSION);
  ASSERT_TRUE(tls12.ok()) << tls12.error();
  EXPECT_EQ(tls12->rfind("TLSv1.2 ", 0), 0u) << *tls12;
  Result<std::string> tls13 = TLSHandshake((*server)->port(), TLS1_3_VERSION);
  ASSERT_TRUE(tls13.ok()) << tls13.error();
  EXPECT_EQ(tls13->rfind("TLSv1.3 ", 0), 0u) << *tls13;
}

// Every TLS 1.2 suite OpenSSL knows, offered one at a time: the server takes only
// forward-secret AEAD ones (AES-GCM, ChaCha20-Poly1305).
TEST(ServerTLS, TLS12AcceptsOnlyAeadSuites) {
  TempDir tmp;
  Result<std::unique_ptr<RunningServer>> server = RunningServer::Start(TestConfig(tmp.path(), true));
  ASSERT_TRUE(server.ok()) << server.error();
  // A client context at security level 0 with "ALL:COMPLEMENTOFALL" lists every suite OpenSSL has.
  // TLS 1.3 suites are left out because OpenSSL sets them apart from the cipher list.
  SSL_CTX* all = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(all, 0);
  ASSERT_EQ(SSL_CTX_set_cipher_list(all, "ALL:COMPLEMENTOFALL:@SECLEVEL=0"), 1);
  std::vector<std::string> offered;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(all);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (std::string_view(SSL_CIPHER_get_version(cipher)) != "TLSv1.3") offered.emplace_back(SSL_CIPHER_get_name(cipher));
  }
  SSL_CTX_free(all);
  // More than 20 suites confirms the list really is broad and did not quietly come back short.
  ASSERT_GT(offered.size(), 20u);

  std::vector<std::string> accepted;
  for (const std::string& name : offered) {
    // Each offer keeps @SECLEVEL=0 so the client never drops a weak suite itself; any refusal then
    // comes from the server.
    Result<std::string> answer = TLSHandshake((*server)->port(), TLS1_2_VERSION, name + ":@SECLEVEL=0");
    if (answer.ok()) accepted.push_back(name);
  }
  // These CBC suites must have been offered, so their absence from the accepted list means the
  // server refused them, not that they went untried.
  for (const char* cbc : {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA", "ECDHE-ECDSA-AES128-SHA256",
                          "ECDHE-ECDSA-AES256-SHA384"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), cbc), offered.end()) << cbc << " was not tried";
  }
  // The wizard's certificate has an ECDSA key: only the ECDSA variants can agree.
  std::sort(accepted.begin(), accepted.end());
  // Only the three ECDHE-ECDSA suites with GCM or ChaCha20-Poly1305 may agree, compared after
  // sorting.
  EXPECT_EQ(accepted, (std::vector<std::string>{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                                "ECDHE-ECDSA-CHACHA20-POLY1305"}))
      << ::testing::PrintToString(accepted);
}

TEST(ServerRun, ReportsWhatEndsServing) {
  TempDir tmp;
  Result<std::unique_ptr<RunningServer>> first = RunningServer::Start(TestConfig(tmp.path(), false));
  ASSERT_TRUE(first.ok());
  Config taken = TestConfig(tmp.path(), false);
  // A second server on the first one's port must fail to bind, with the error in this exact form.
  taken.listen_addr = "127.0.0.1:" + std::to_string((*first)->port());
  Result<std::unique_ptr<Server>> second = New(taken);
  ASSERT_TRUE(second.ok());
  // Run is called on the test thread because it returns at once when binding fails.
  Status bind_failure = (*second)->Run();
  EXPECT_EQ(bind_failure.error(), "listen tcp " + taken.listen_addr + ": bind: Address already in use");

  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/file", "x", 0644).ok());
  Config bad_tls = TestConfig(tmp.path(), true);
  // The TLS folder lies below a regular file, so making the CA folder fails. Run reports that, and
  // WaitListening fails instead of waiting forever.
  bad_tls.tls_dir = tmp.path() + "/file/tls";
  Result<std::unique_ptr<Server>> third = New(bad_tls);
  Status tls_failure = (*third)->Run();
  EXPECT_TRUE(tls_failure.error().starts_with("tls: CA setup: mkdir ")) << tls_failure.error();
  EXPECT_FALSE((*third)->WaitListening().ok());

  Result<std::unique_ptr<Server>> stopped = New(TestConfig(tmp.path(), false));
  // After a Shutdown, Run returns "server closed". WaitListening comes first so the shutdown
  // reaches a server that is already listening.
  std::thread runner([&] { EXPECT_EQ((*stopped)->Run().error(), "server closed"); });
  ASSERT_TRUE((*stopped)->WaitListening().ok());
  (*stopped)->Shutdown();
  runner.join();
}

TEST(ServerRun, PlainModeTouchesNoTLSFiles) {
  TempDir tmp;
  Config config = TestConfig(tmp.path(), false);
  Result<std::unique_ptr<RunningServer>> server = RunningServer::Start(config);
  ASSERT_TRUE(server.ok());
  struct stat st{};
  // In plain mode the TLS folder is never created.
  EXPECT_NE(stat(config.tls_dir.c_str(), &st), 0);
}

}  // namespace
}  // namespace brenlo::server
