// Idle and slow clients must cost the server sockets, not threads: while a crowd of
// them holds connections, a normal client is still answered at once, and the read
// limit closes connections that never finish a request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <fstream>
#include <thread>

#include "server/connection_limits.h"
#include "server_fixture_support.h"

namespace brenlo::server {
namespace {

using namespace testing;

// Idle clients never send a byte, and slow clients send one byte per round. The drip lasts
// kDripRounds rounds with a one-second sleep after each, so the slow crowd spends about six
// seconds on a request that never completes.
constexpr int kIdleClients = 1000;
constexpr int kSlowClients = 200;
constexpr int kDripRounds = 6;

// Raises the soft descriptor limit to the hard one, because these tests hold up to 4100 sockets at
// once. The results of getrlimit and setrlimit are not checked, so a low hard limit only shows up
// later as a failed connect.
void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Returns -1 when socket or connect fails. The socket becomes non-blocking only after connect
// succeeds, so connect itself blocks, while the recv in ClosedWithin never does.
int ConnectRaw(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Counts the process's threads as the entries of /proc/self/task, skipping "." and "..".
size_t ThreadCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// The resident set size in KiB, read from the VmRSS line of /proc/self/status, or -1 when that
// line is absent.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return -1;
}

// The first bytes a TLS client sends: a real ClientHello.
std::string ClientHello() {
  // With no peer attached, SSL_do_handshake writes the ClientHello into the out memory BIO and
  // stops to wait for a reply. The out BIO therefore holds exactly the client's first flight.
  // SSL_set_bio hands both BIOs to ssl, and SSL_free releases them.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long len = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(len));
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

// Whether the server closed the socket: EOF or reset within the wait.
bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  // A zero wait makes poll a non-blocking check. When data rather than EOF is readable, recv
  // consumes up to 256 bytes and the socket counts as open.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[256];
  const ssize_t n = recv(fd, buf, sizeof buf, 0);
  // Any recv error other than ECONNRESET, such as EAGAIN, also counts as open.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Each Flood test runs twice, with parameter true for HTTPS and false for plain HTTP, and the test
// names are suffixed accordingly.
class Flood : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(TLSAndPlain, Flood, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HTTPS" : "HTTP"; });

TEST_P(Flood, IdleAndSlowClientsCostNoThreads) {
  RaiseFileLimit();
  TempDir tmp;
  Config config = TestConfig(tmp.path(), GetParam());
  // The 16 extra connections leave room for the login and for the per-round fetches, which share
  // the crowd's source address.
  config.max_connections_per_client = kIdleClients + kSlowClients + 16;  // the crowd comes from one address here
  Result<std::unique_ptr<RunningServer>> server = RunningServer::Start(std::move(config));
  ASSERT_TRUE(server.ok()) << server.error();
  const Endpoint endpoint = (*server)->endpoint();
  Result<std::string> token = Login(endpoint, kTestLogin, kTestPassword);
  ASSERT_TRUE(token.ok()) << token.error();
  const HeaderList bearer = {{"Authorization", "Bearer " + *token}};
  // The baselines for threads and memory are taken after the server has already answered a
  // request.
  ASSERT_EQ(Fetch(endpoint, "GET", "/api/auth/me", bearer)->status, 200);
  const size_t threads_before = ThreadCount();
  const long rss_before = ResidentKiB();

  std::vector<int> idle, slow;
  // A failed ConnectRaw is stored as -1 and counted in the assertion below, so the crowd fails as
  // a whole.
  for (int i = 0; i < kIdleClients; ++i) idle.push_back(ConnectRaw((*server)->port()));
  for (int i = 0; i < kSlowClients; ++i) slow.push_back(ConnectRaw((*server)->port()));
  ASSERT_EQ(std::count(idle.begin(), idle.end(), -1) + std::count(slow.begin(), slow.end(), -1), 0);

  // For HTTPS the first bytes of a real ClientHello. For HTTP a request line and header with no
  // closing blank line, so not even the whole string would complete a request. Only the first
  // kDripRounds bytes are sent, which is why the size check follows.
  const std::string drip = GetParam() ? ClientHello() : "GET /api/auth/me HTTP/1.1\r\nHost: x\r\n";
  ASSERT_GT(drip.size(), static_cast<size_t>(kDripRounds));
  size_t max_threads = 0;
  long max_rss = 0;
  for (int round = 0; round < kDripRounds; ++round) {
    // Round r sends byte r to every slow socket. MSG_NOSIGNAL turns a peer close into an error
    // instead of SIGPIPE, so a socket that the server has closed fails this assertion.
    for (int fd : slow) ASSERT_EQ(send(fd, &drip[round], 1, MSG_NOSIGNAL), 1);
    // Each round a fresh connection must be answered while all 1200 crowd connections are held.
    Result<Answer> normal = Fetch(endpoint, "GET", "/api/auth/me", bearer);
    ASSERT_TRUE(normal.ok()) << "round " << round << ": " << normal.error();
    EXPECT_EQ(normal->status, 200);
    // Peaks are sampled once per round, right after the normal request.
    max_threads = std::max(max_threads, ThreadCount());
    max_rss = std::max(max_rss, ResidentKiB());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Every crowd connection is still held open by the server.
  int still_open = 0;
  // These are zero-wait checks, so any crowd connection that the server closed during the rounds
  // lowers the count.
  for (int fd : idle) still_open += !ClosedWithin(fd, std::chrono::milliseconds(0));
  for (int fd : slow) still_open += !ClosedWithin(fd, std::chrono::milliseconds(0));
  EXPECT_EQ(still_open, kIdleClients + kSlowClients);

  std::cout << "threads before " << threads_before << ", during " << max_threads << "; RSS before "
            << rss_before << " KiB, during " << max_rss << " KiB\n";
  // Allows at most two threads above the baseline, and less than 128 MiB (128 * 1024 KiB) of extra
  // RSS for 1200 held connections.
  EXPECT_LE(max_threads, threads_before + 2);
  EXPECT_LT(max_rss - rss_before, 128 * 1024);
  for (int fd : idle) close(fd);
  for (int fd : slow) close(fd);
}

// One client opens more connections than the whole server may hold, each with half
// a request: beyond its own share they are closed at once, an operator at another
// address is still answered, and memory stays bounded.
TEST_P(Flood, OneClientCannotLockTheOperatorOut) {
  // Every flood connection comes from the default source address and sends half a request.
  constexpr int kFlood = 4100;
  RaiseFileLimit();
  TempDir tmp;
  Result<std::unique_ptr<RunningServer>> server = RunningServer::Start(TestConfig(tmp.path(), GetParam()));
  ASSERT_TRUE(server.ok()) << server.error();
  Endpoint operator_endpoint = (*server)->endpoint();
  operator_endpoint.source = "127.0.0.2";
  Result<std::string> token = Login(operator_endpoint, kTestLogin, kTestPassword);
  ASSERT_TRUE(token.ok()) << token.error();
  const HeaderList bearer = {{"Authorization", "Bearer " + *token}};
  const long rss_before = ResidentKiB();

  // The half request is the first 100 bytes of a ClientHello for HTTPS, or a POST cut off in the
  // middle of a header name for HTTP.
  const std::string half = GetParam() ? ClientHello().substr(0, 100) : "POST /api/wizard/step HTTP/1.1\r\nHost: x\r\nCont";
  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = ConnectRaw((*server)->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    // The result of send is ignored, because the server may already have closed this connection,
    // which the test expects.
    send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    flood.push_back(fd);
  }
  // The server closes what is beyond the client's share as it accepts them.
  int open = kFlood;
  long max_rss = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Rescans every 200 ms until the open count falls to the default per-client cap, or until 30 s
  // pass. The loop also ends if the count falls below the cap, and the EXPECT_EQ below then
  // reports the mismatch.
  while (open > static_cast<int>(Config{}.max_connections_per_client) && std::chrono::steady_clock::now() < give_up) {
    open = 0;
    for (int fd : flood) open += !ClosedWithin(fd, std::chrono::milliseconds(0));
    max_rss = std::max(max_rss, ResidentKiB());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(open, static_cast<int>(Config{}.max_connections_per_client));

  // While the flood's share is full, a request from another address must still be answered.
  Result<Answer> normal = Fetch(operator_endpoint, "GET", "/api/auth/me", bearer);
  ASSERT_TRUE(normal.ok()) << normal.error();
  EXPECT_EQ(normal->status, 200);
  max_rss = std::max(max_rss, ResidentKiB());
  std::cout << "flood of " << kFlood << ": " << open << " held; RSS before " << rss_before << " KiB, during "
            << max_rss << " KiB\n";
  // The memory bound is tighter than in the first test, because only one client's share of the
  // 4100 connections stays open.
  EXPECT_LT(max_rss - rss_before, 32 * 1024);
  for (int fd : flood) close(fd);
}

// As traced here, the limits allow a total of 3 and 2 per client. Two adds for .1 succeed and a
// third fails. Then .2 brings the total to 3, so .3 is refused. Removing one .1 frees a slot for
// .3, and the total stays 3.
TEST(ConnectionLimits, CountsPerClientAndInAll) {
  ConnectionLimits limits(3, 2);
  EXPECT_TRUE(limits.TryAdd("10.0.0.1"));
  EXPECT_TRUE(limits.TryAdd("10.0.0.1"));
  EXPECT_FALSE(limits.TryAdd("10.0.0.1")) << "the client's share is taken";
  EXPECT_TRUE(limits.TryAdd("10.0.0.2"));
  EXPECT_FALSE(limits.TryAdd("10.0.0.3")) << "the server's total is taken";
  limits.Remove("10.0.0.1");
  EXPECT_TRUE(limits.TryAdd("10.0.0.3"));
  EXPECT_EQ(limits.total(), 3u);

  namespace ip = boost::asio::ip;
  // An IPv4-mapped IPv6 address keys as plain IPv4, and an IPv6 address keys as its /64 prefix, so
  // all addresses within one /64 share a key.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
  };
  for (const auto& [address, key] : keys) EXPECT_EQ(ConnectionLimits::ClientKey(ip::make_address(address)), key);
}

class ReadLimit : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Config config = TestConfig(tmp_.path(), GetParam());
    // A 300 ms read limit is short against kClientWait, so each close below is seen long before
    // the client gives up.
    config.read_timeout = std::chrono::milliseconds(300);
    Result<std::unique_ptr<RunningServer>> started = RunningServer::Start(std::move(config));
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(started).value();
  }
  TempDir tmp_;
  std::unique_ptr<RunningServer> server_;
};
INSTANTIATE_TEST_SUITE_P(TLSAndPlain, ReadLimit, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HTTPS" : "HTTP"; });

TEST_P(ReadLimit, IdleKeptAliveConnectionIsClosed) {
  Result<std::unique_ptr<HttpClient>> client = HttpClient::Connect(server_->endpoint());
  ASSERT_TRUE(client.ok()) << client.error();
  Result<Answer> answer = (*client)->Send("GET", "/ca.crt");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // An absent Connection header counts as keep-alive, so the connection must stay usable after the
  // answer until the read limit closes it.
  EXPECT_EQ(answer->Header("Connection").value_or("keep-alive"), "keep-alive");
  Status closed = (*client)->WaitClosed(kClientWait);
  EXPECT_TRUE(closed.ok()) << closed.error();
}

TEST_P(ReadLimit, ConnectionWithoutRequestIsClosed) {
  const int fd = ConnectRaw(server_->port());
  ASSERT_GE(fd, 0);
  // A connection that never sends a byte must still be closed by the read limit.
  EXPECT_TRUE(ClosedWithin(fd, kClientWait));
  close(fd);
}

TEST_P(ReadLimit, TricklingRequestIsClosedDespiteSteadyBytes) {
  const int fd = ConnectRaw(server_->port());
  ASSERT_GE(fd, 0);
  // Bytes keep coming, but the request (or TLS handshake) never completes in time.
  const std::string payload =
      GetParam() ? ClientHello() : "GET / HTTP/1.1\r\nX-Long: " + std::string(400, 'a');
  bool closed = false;
  // Sends one byte, then waits up to 50 ms for a close. The 424-byte HTTP payload thus spans at
  // least 21 s, far beyond the 300 ms limit. A failed send ends the loop with closed still false.
  for (size_t i = 0; i < payload.size() && !closed; ++i) {
    if (send(fd, &payload[i], 1, MSG_NOSIGNAL) != 1) break;
    closed = ClosedWithin(fd, std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed);
  close(fd);
}

}  // namespace
}  // namespace brenlo::server
