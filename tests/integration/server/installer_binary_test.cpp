// The wizard server as the operator starts it: the real binary with its command line,
// the test-only environment overrides for the TLS folder and the read limit, spoken
// to over HTTPS on loopback.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "common/file_io.h"
#include "common/local_addresses.h"
#include "common/subprocess.h"
#include "http_client_support.h"
#include "installer_process_support.h"
#include "server/tls_certs.h"
#include "wizard/json_text.h"

namespace brenlo::server {
namespace {

using namespace testing;

// Args starts every binary here with this password, so the logins and the log checks below all use
// the same value.
constexpr const char* kPassword = kBinaryPassword;

// Collects the IPv4 addresses among the subject alternative names of the first certificate in a
// PEM text, in the order the extension lists them. A PEM that does not parse gives an empty list.
// The reuse test compares these lists to tell which address a certificate was issued for.
std::vector<std::string> IPAltNames(const std::string& cert_pem) {
  std::vector<std::string> out;
  Result<X509Ptr> cert = FirstBlockAsCert(cert_pem);
  if (!cert) return out;
  // X509_get_ext_d2i returns a newly decoded copy of the extension, or null when the certificate
  // has none. The loop condition tests for null, and the copy is freed after the loop.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert->get(), NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_IPADD || ASN1_STRING_length(name->d.iPAddress) != 4) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text);
    out.push_back(text);
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Starts the binary on a fresh loopback port with its TLS folder in a temporary directory. It then
// checks routing, authentication, the WebSocket upgrade, the TLS version floor and what the
// request log holds.
TEST(InstallerBinary, ServesTheWizardOverHTTPS) {
  TempFolder tmp;
  const std::uint16_t port = FreePort();
  Installer installer(Args("127.0.0.1", port), {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path()});
  ASSERT_EQ(installer.error(), "");
  // The CA file is read only after the port accepts connections. If the port never opens, the
  // binary's stderr shows why.
  ASSERT_TRUE(Listening(port)) << installer.Stderr();
  const std::string ca_pem = File(tmp.path() + "/ca.crt");
  ASSERT_FALSE(ca_pem.empty());
  // The client trusts only the installer CA and checks the certificate names 127.0.0.1.
  const Endpoint endpoint{port, true, ca_pem};

  // Every authenticated request below reuses this one token, so the final log check can also
  // assert that the token was never logged.
  Result<std::string> token = Login(endpoint, "admin", kPassword);
  ASSERT_TRUE(token.ok()) << token.error();
  const HeaderList bearer = {{"Authorization", "Bearer " + *token}};
  struct Case {
    std::string method, path;
    bool session;
    int status;
    std::string body;
  };
  // An unknown API path gives a JSON 404 with a session but a 401 without one, so authentication
  // is decided before routing. "/api" without a trailing segment falls to a plain-text 404. "/"
  // must equal the built web index, and "/ca.crt" the CA the client trusts.
  const std::vector<Case> cases = {
      {"GET", "/api/wizard/step", true, 404, "{\"error\":\"not found\"}\n"},
      {"GET", "/api/wizard/step", false, 401, "{\"error\":\"unauthorized\"}\n"},
      {"GET", "/api/auth/login", true, 404, "{\"error\":\"not found\"}\n"},
      {"GET", "/api", false, 404, "404 page not found\n"},
      {"GET", "/", false, 200, File(BRENLO_WEB_INDEX)},
      {"GET", "/ca.crt", false, 200, ca_pem},
  };
  for (const Case& c : cases) {
    // A transport failure stops the test, because a failed fetch has no meaningful status or body.
    // Status and body mismatches only EXPECT, so every case is reported.
    Result<Answer> answer = Fetch(endpoint, c.method, c.path, c.session ? bearer : HeaderList{});
    ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error();
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer->body, c.body) << c.method << " " << c.path;
  }
  Result<Answer> state = Fetch(endpoint, "GET", "/api/wizard/state", bearer);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->status, 200);
  // A fresh state starts at the "profile" step. Only the prefix is compared, since the rest of the
  // state follows the defaults.
  EXPECT_TRUE(state->body.starts_with("{\"current_step\":\"profile\",")) << state->body.substr(0, 80);
  // The WebSocket path fetched as plain HTTP without a token is refused with a plain-text body.
  EXPECT_EQ(Fetch(endpoint, "GET", "/ws/install")->body, "unauthorized\n");
  // The WebSocket takes its token from the query, not from a header. Status 101 means the upgrade
  // was accepted.
  Result<WebSocketOutcome> ws = TryWebSocket(endpoint, "/ws/install?token=" + *token, {});
  ASSERT_TRUE(ws.ok()) << ws.error();
  EXPECT_EQ(ws->status, 101);

  // A client capped at TLS 1.1 must fail the handshake while TLS 1.2 succeeds, which pins the
  // server's lowest accepted version at 1.2.
  Result<std::string> tls11 = TLSHandshake(port, TLS1_1_VERSION);
  EXPECT_FALSE(tls11.ok());
  EXPECT_TRUE(TLSHandshake(port, TLS1_2_VERSION).ok());

  // Stopping first lets the reader thread drain stderr to its end, so the log checks see every
  // line the server wrote.
  installer.Stop();
  const std::string log = installer.Stderr();
  // A request line carries the date, time, the [REQ] tag, method, path, and the client's loopback
  // address with its ephemeral port.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[REQ\] GET /api/wizard/state from 127\.0\.0\.1:\d+\n)")))
      << log;
  EXPECT_NE(log.find("[AUTH] login OK for \"admin\""), std::string::npos) << log;
  // Neither the password nor the session token may appear in the log, even though both passed
  // through the server.
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(*token), std::string::npos);
}

// Other local users can read every process's command line: a password given there
// is overwritten once parsed. The environment (readable by root only) works as well.
TEST(InstallerBinary, PasswordsLeaveTheProcessList) {
  TempFolder tmp;
  const std::uint16_t port = FreePort();
  Installer installer(Args("127.0.0.1", port), {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path()});
  ASSERT_EQ(installer.error(), "");
  ASSERT_TRUE(Listening(port)) << installer.Stderr();
  // /proc/PID/cmdline holds the arguments as NUL-separated strings, as any local user can read
  // them.
  const std::string cmdline = File("/proc/" + std::to_string(installer.pid()) + "/cmdline");
  // Finding the flag name proves the file was really read, so the next check cannot pass on an
  // empty read.
  EXPECT_NE(cmdline.find("--password"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << "the password is still in the process list";
  const Endpoint endpoint{port, true, File(tmp.path() + "/ca.crt")};
  EXPECT_TRUE(Login(endpoint, "admin", kPassword).ok());

  TempFolder tmp2;
  const std::uint16_t port2 = FreePort();
  // This instance gets no --password argument. A successful login with the value from
  // BRENLO_INSTALLER_PASSWORD proves the binary took it from the environment.
  Installer from_env({"--ip", "127.0.0.1", "--port", std::to_string(port2)},
                     {"BRENLO_INSTALLER_TLS_DIR=" + tmp2.path(), "BRENLO_INSTALLER_PASSWORD=env-Secret-42"});
  ASSERT_TRUE(Listening(port2)) << from_env.Stderr();
  const Endpoint endpoint2{port2, true, File(tmp2.path() + "/ca.crt")};
  EXPECT_TRUE(Login(endpoint2, "admin", "env-Secret-42").ok());
}

TEST(InstallerBinary, ReusesItsCertificateAndIssuesANewOneWhenTheAddressChanges) {
  TempFolder tmp;
  const std::vector<std::string> env = {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path()};
  const std::uint16_t port = FreePort();
  {
    // Leaving the scope ends the process before the files are read, so no run is still writing
    // them.
    Installer first(Args("127.0.0.1", port), env);
    ASSERT_TRUE(Listening(port)) << first.Stderr();
  }
  const std::string ca = File(tmp.path() + "/ca.crt");
  const std::string cert = File(tmp.path() + "/server.crt");
  EXPECT_EQ(IPAltNames(cert), std::vector<std::string>{"127.0.0.1"});
  {
    Installer again(Args("127.0.0.1", port), env);
    ASSERT_TRUE(Listening(port)) << again.Stderr();
    // The restarted server presents the stored certificate.
    Result<Answer> answer = Fetch(Endpoint{port, true, ca}, "GET", "/ca.crt");
    ASSERT_TRUE(answer.ok()) << answer.error();
  }
  EXPECT_EQ(File(tmp.path() + "/server.crt"), cert);
  EXPECT_EQ(File(tmp.path() + "/ca.crt"), ca);

  // Listening on every address names the first local IPv4 address instead.
  const std::vector<std::string> local = LocalIPv4s();
  // Without a non-loopback address the wildcard run could not show a reissue, so only that part is
  // skipped. The checks above still count.
  if (local.empty()) GTEST_SKIP() << "this host has no non-loopback IPv4 address";
  {
    Installer all(Args("0.0.0.0", port), env);
    ASSERT_TRUE(Listening(port)) << all.Stderr();
    Result<Answer> answer = Fetch(Endpoint{port, true, ca}, "GET", "/ca.crt");
    ASSERT_TRUE(answer.ok()) << answer.error();
  }
  const std::string reissued = File(tmp.path() + "/server.crt");
  EXPECT_NE(reissued, cert);
  EXPECT_EQ(IPAltNames(reissued), (std::vector<std::string>{local.front(), "127.0.0.1"}));
  EXPECT_EQ(File(tmp.path() + "/ca.crt"), ca);  // the same CA
}

// The environment sets the idle read limit to 300 ms. After one answered request the client stays
// silent, and WaitClosed must see the server close the connection within the client's wait.
TEST(InstallerBinary, ReadLimitFromTheEnvironmentClosesIdleConnections) {
  TempFolder tmp;
  const std::uint16_t port = FreePort();
  Installer installer(Args("127.0.0.1", port), {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path(),
                                                "BRENLO_INSTALLER_READ_TIMEOUT_MS=300"});
  ASSERT_TRUE(Listening(port)) << installer.Stderr();
  Result<std::unique_ptr<HttpClient>> client =
      HttpClient::Connect(Endpoint{port, true, File(tmp.path() + "/ca.crt")});
  ASSERT_TRUE(client.ok()) << client.error();
  // One served request first shows the connection works, so the close seen later cannot come from
  // a failed handshake.
  Result<Answer> answer = (*client)->Send("GET", "/ca.crt");
  ASSERT_TRUE(answer.ok()) << answer.error();
  Status closed = (*client)->WaitClosed(kClientWait);
  EXPECT_TRUE(closed.ok()) << closed.error();
}

// Both a port already bound by another instance and a TLS folder that cannot be made end the
// binary with exit status 1 and a one-line reason on stderr.
TEST(InstallerBinary, StartFailuresAreFatal) {
  TempFolder tmp;
  const std::uint16_t port = FreePort();
  Installer holder(Args("127.0.0.1", port), {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path()});
  ASSERT_TRUE(Listening(port)) << holder.Stderr();

  // This instance reuses the port the holder listens on, so its bind fails with EADDRINUSE.
  Installer second(Args("127.0.0.1", port), {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path()});
  EXPECT_EQ(second.Wait().error(), "exit status 1");
  EXPECT_TRUE(std::regex_search(second.Stderr(),
                                std::regex(R"(\d\d:\d\d:\d\d server: listen tcp 127\.0\.0\.1:\d+: bind: Address already in use\n)")))
      << second.Stderr();

  { std::ofstream(tmp.path() + "/plain") << "x"; }
  // "plain" is a regular file, so no folder can exist below it, and setting up the CA there fails.
  Installer bad_tls(Args("127.0.0.1", FreePort()), {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path() + "/plain/tls"});
  EXPECT_EQ(bad_tls.Wait().error(), "exit status 1");
  EXPECT_NE(bad_tls.Stderr().find("server: tls: CA setup: "), std::string::npos) << bad_tls.Stderr();
}

}  // namespace
}  // namespace brenlo::server

namespace brenlo::server {
namespace {

// Fetches the installation status and parses the body as JSON. A transport error is passed
// through, and a body that is not JSON becomes the parser's error.
Result<wizard::Json> StatusOf(const Endpoint& endpoint, const HeaderList& bearer) {
  Result<Answer> answer = Fetch(endpoint, "GET", "/api/install/status", bearer);
  if (!answer) return answer.AsError();
  return wizard::ParseJson(answer->body);
}

// Polls until the installation is no longer running; the last status.
Result<wizard::Json> WaitUntilFinished(const Endpoint& endpoint, const HeaderList& bearer) {
  // 500 polls 20 ms apart bound the wait at about ten seconds plus request time. A failed status
  // fetch ends the loop at once and is returned as is.
  for (int i = 0; i < 500; ++i) {
    Result<wizard::Json> status = StatusOf(endpoint, bearer);
    if (!status || (*status)["installing"] == false) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Error{"the installation did not finish"};
}

// A whole installation driven over the API, in render-only mode with every place the
// binary writes pointed into a temporary folder. The default answers name no admin
// domain, so the run stops at the front door's critical step, which must say why.
constexpr const char* kNoAdminDomain =
    "admin_services.domain: is empty; give the admin domain (or the server's public address)";

// Drives a whole installation over the API. Two starts must both fail at admin_services with the
// field named. Then the log WebSocket must replay the log and a foreign origin must be refused.
// Finally the payloads, the journal and the progress file must sit where they were redirected.
TEST(InstallerBinary, RunsAnInstallationOverTheAPI) {
  TempFolder tmp;
  const std::uint16_t port = FreePort();
  std::vector<std::string> args = Args("127.0.0.1", port);
  // --log-file points the installer's journal into the temporary folder, so it can be read after
  // the run.
  args.insert(args.end(), {"--log-file", tmp.path() + "/journal.log"});
  // Every place the binary writes is redirected: TLS files, unpacked payloads, the progress file
  // and TMPDIR.
  Installer installer(args, {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path() + "/tls",
                             "BRENLO_INSTALLER_PAYLOAD_ROOT=" + tmp.path() + "/payloads",
                             "BRENLO_INSTALLER_PROGRESS_PATH=" + tmp.path() + "/lib/progress.json",
                             "BRENLO_INSTALL_RENDER_ONLY=1", "TMPDIR=" + tmp.path()});
  ASSERT_EQ(installer.error(), "");
  ASSERT_TRUE(Listening(port)) << installer.Stderr();
  const Endpoint endpoint{port, true, File(tmp.path() + "/tls/ca.crt")};
  Result<std::string> token = Login(endpoint, "admin", kPassword);
  ASSERT_TRUE(token.ok()) << token.error();
  const HeaderList bearer = {{"Authorization", "Bearer " + *token}};

  Result<wizard::Json> fresh = StatusOf(endpoint, bearer);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  // Before any start the status is idle, not done, without error and with an empty log. Comparing
  // the exact dump also pins the member order.
  EXPECT_EQ(fresh->dump(), R"({"installing":false,"done":false,"error":"","log_buf":[]})");

  // Two starts show that a failed run can be started again and fails the same way. They also give
  // the separator check below a second attempt to count.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Result<Answer> started = Fetch(endpoint, "POST", "/api/install/start", bearer);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started->body, "{\"ok\":true}\n");
    Result<wizard::Json> status = WaitUntilFinished(endpoint, bearer);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["done"], false);
    // The base steps render; the run stops at the front door and names the field.
    const std::string error = (*status)["error"].get<std::string>();
    EXPECT_EQ(error, std::string("Step admin_services failed: ") + kNoAdminDomain);
    // No later step such as users is named, so the run did not go on past admin_services.
    EXPECT_EQ(error.find("Step users"), std::string::npos) << error;
  }
  Result<wizard::Json> status = StatusOf(endpoint, bearer);
  ASSERT_TRUE(status.ok());
  const wizard::Json& log = (*status)["log_buf"];
  size_t separators = 0;
  // Counts the entries of log_buf whose text equals the separator line.
  for (const wizard::Json& line : log) separators += line["text"] == "──────── Новая попытка установки ────────";
  EXPECT_EQ(separators, 1u);  // only the second attempt is marked

  // The log WebSocket with the token in the query replays the whole log.
  Result<std::unique_ptr<WebSocketClient>> viewer =
      WebSocketClient::Connect(endpoint, "/ws/install?token=" + *token, {});
  ASSERT_TRUE(viewer.ok()) << viewer.error();
  ASSERT_EQ((*viewer)->status(), 101);
  // The viewer must receive one message per entry of log_buf, in the same order and equal as JSON.
  // Both attempts had already finished when log was read, so no newer lines interleave.
  for (const wizard::Json& line : log) {
    Result<std::optional<std::string>> message = (*viewer)->Next(kClientWait);
    ASSERT_TRUE(message.ok() && message->has_value());
    EXPECT_EQ(wizard::ParseJson(**message).value(), line);
  }
  EXPECT_TRUE((*viewer)->Close().ok());
  // The same valid token with a foreign Origin header gets 403, so the origin is checked in
  // addition to the token.
  Result<WebSocketOutcome> foreign =
      TryWebSocket(endpoint, "/ws/install?token=" + *token, {{"Origin", "https://elsewhere.example"}});
  ASSERT_TRUE(foreign.ok());
  EXPECT_EQ(foreign->status, 403);

  // The payloads the binary carries were unpacked where they were pointed.
  EXPECT_EQ(File(tmp.path() + "/payloads/firewall_embedded/firewall-sync.sh"),
            File(BRENLO_FIREWALL_SOURCE "/firewall-sync.sh"));
  // The journal and the progress file were written where they were pointed.
  const std::string journal = File(tmp.path() + "/journal.log");
  // The journal holds the failure reason but never the admin password.
  EXPECT_NE(journal.find(kNoAdminDomain), std::string::npos) << journal;
  EXPECT_EQ(journal.find(kPassword), std::string::npos);
  EXPECT_FALSE(File(tmp.path() + "/lib/progress.json").empty());
}

}  // namespace
}  // namespace brenlo::server
