// Detection with stand-in `ip` and `curl` programs for every answer they can give,
// and with the real `ip` inside a private network namespace whose links and routes
// the test makes itself. Nothing reaches the Internet: `curl` is always a stand-in.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "generate/detect.h"

namespace brenlo::generate {
namespace {

namespace fs = std::filesystem;

class StandIns {
 public:
  StandIns() {
    char pattern[] = "/tmp/brenlo-detect-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array.
    dir_ = ::mkdtemp(pattern);
  }
  ~StandIns() { fs::remove_all(dir_); }

  // A program that checks its arguments (exit 99 when they differ) and runs `body`.
  std::string Program(const std::string& name, const std::string& args, const std::string& body) {
    const fs::path path = dir_ / name;
    // The script compares its joined arguments to `args` exactly, so a wrong command line exits 99
    // and shows up as a wrong result. It touches the marker before running `body`, so Ran is true
    // even when the body fails.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "[ \"$*\" = '" << args << "' ] || exit 99\n"
                        << "touch '" << (dir_ / (name + ".ran")).string() << "'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  bool Ran(const std::string& name) const { return fs::exists(dir_ / (name + ".ran")); }
  // The path is inside the directory but never created, so running it fails.
  std::string Missing() const { return (dir_ / "no-such-program").string(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// "$*" joins arguments with single spaces, so these strings must match the calls exactly.
constexpr const char* kRouteGet = "-4 route get 1.1.1.1";
constexpr const char* kCurl = "-4 -s --max-time 5 https://api.ipify.org";

TEST(DetectPublicIP, RouteSourceFirstThenTheEchoService) {
  struct Case {
    std::string name;
    std::string ip_body;    // "" = the program is missing
    std::string curl_body;  // "" = the program is missing
    std::string want;       // the address, or "error: <text>"
    bool asks_service;
  };
  // A public route source is used without asking curl. No route, no src, or a private, shared or
  // link-local source leads to asking curl. When the service fails or answers something that is
  // not an address, a private source is still returned. "curl missing" expects false because a
  // missing program never writes its marker.
  const std::vector<Case> cases = {
      {"public source", "echo '1.1.1.1 via 198.51.100.1 dev ens3 src 198.51.100.7 uid 0'; echo '    cache'",
       "echo 203.0.113.1", "198.51.100.7", false},
      {"first src that is an address", "echo '1.1.1.1 dev x src nonsense src 198.51.100.8 src 198.51.100.9'",
       "echo 203.0.113.1", "198.51.100.8", false},
      {"172.32/16 is public", "echo '1.1.1.1 via 172.32.0.1 dev e src 172.32.0.5'", "exit 7", "172.32.0.5", false},
      {"no route", "echo 'RTNETLINK answers: Network is unreachable' >&2; exit 2", "printf ' 203.0.113.9\\n'",
       "203.0.113.9", true},
      {"no src", "echo '1.1.1.1 dev tun0 table 5'", "echo 203.0.113.10", "203.0.113.10", true},
      {"ip missing", "", "echo 203.0.113.11", "203.0.113.11", true},
      {"RFC 1918 behind NAT", "echo '1.1.1.1 via 10.0.0.1 dev eth0 src 10.0.0.5 uid 0'", "echo 203.0.113.12",
       "203.0.113.12", true},
      {"172.16/12 behind NAT", "echo '1.1.1.1 via 172.31.0.1 dev e src 172.31.255.4'", "echo 203.0.113.13",
       "203.0.113.13", true},
      {"shared range behind NAT", "echo '1.1.1.1 dev e src 100.64.1.1'", "echo 203.0.113.14", "203.0.113.14", true},
      {"link-local", "echo '1.1.1.1 dev e src 169.254.3.3'", "echo 203.0.113.15", "203.0.113.15", true},
      {"private kept when the service fails", "echo '1.1.1.1 via 192.168.1.1 dev e src 192.168.1.2'", "exit 28",
       "192.168.1.2", true},
      {"private kept when the service talks nonsense", "echo '1.1.1.1 dev e src 100.100.0.1'", "echo '<html>'",
       "100.100.0.1", true},
      {"service times out", "exit 2", "exit 28", "error: cannot detect public IP", true},
      {"curl missing", "exit 2", "", "error: cannot detect public IP", false},
      {"service answers nonsense", "exit 2", "printf '  <html>busy</html>\\n'",
       "error: invalid IP from api.ipify.org: <html>busy</html>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIns programs;
    DetectTools tools;
    tools.ip = c.ip_body.empty() ? programs.Missing() : programs.Program("ip", kRouteGet, c.ip_body);
    tools.curl = c.curl_body.empty() ? programs.Missing() : programs.Program("curl", kCurl, c.curl_body);
    Result<std::string> ip = DetectPublicIP(tools);
    // Success and error are rendered as one string, so a single comparison covers both.
    EXPECT_EQ(ip ? *ip : "error: " + ip.error(), c.want);
    EXPECT_EQ(programs.Ran("curl"), c.asks_service);
  }
}

TEST(DetectWANIface, TheDeviceOfTheDefaultRoute) {
  struct Case {
    std::string body;  // "" = the program is missing
    std::string want;  // the name, or "error: <text>"
  };
  // Only the first default route counts. A line ending in "dev" with no name, or no output at all,
  // gives "cannot detect", and a failing ip reports its exit status.
  const std::vector<Case> cases = {
      {"echo 'default via 10.0.0.1 dev eth0 proto dhcp src 10.0.0.5 metric 100'", "eth0"},
      {"echo 'default via 10.0.0.1 dev ens3'; echo 'default via 10.9.0.1 dev wg0 metric 900'", "ens3"},
      {"true", "error: cannot detect WAN interface"},
      {"echo 'default via 10.0.0.1 dev'", "error: cannot detect WAN interface"},
      {"echo 'Error: any valid prefix is expected' >&2; exit 2", "error: exit status 2"},
  };
  for (const Case& c : cases) {
    StandIns programs;
    DetectTools tools;
    tools.ip = programs.Program("ip", "-4 route show default", c.body);
    Result<std::string> iface = DetectWANIface(tools);
    EXPECT_EQ(iface ? *iface : "error: " + iface.error(), c.want) << c.body;
  }
  StandIns programs;
  DetectTools tools;
  tools.ip = programs.Missing();
  Result<std::string> missing = DetectWANIface(tools);
  ASSERT_FALSE(missing.ok());
  // Only the prefix is fixed, because the rest of the exec error comes from the system.
  EXPECT_TRUE(missing.error().starts_with("exec: \"" + programs.Missing() + "\": ")) << missing.error();
}

// Runs `check` in a child process inside a new network namespace prepared by the
// shell commands; its text comes back through a pipe. Nothing when the namespace
// cannot be made here.
std::optional<std::string> InNamespace(const std::string& setup, const std::function<std::string()>& check) {
  int fds[2];
  // The pipe is made before fork so the parent and child share it.
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    // Only the child leaves the test's network namespace. Exit code 77 marks that the namespace or
    // its setup could not be made.
    if (::unshare(CLONE_NEWNET) != 0) _exit(77);
    // set -e stops at the first failing setup command. Loopback is brought up first because a new
    // namespace starts with it down.
    if (std::system(("set -e; ip link set lo up; " + setup).c_str()) != 0) _exit(77);
    const std::string text = check();
    (void)!::write(fds[1], text.data(), text.size());
    _exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only 77 turns into "nothing". Any other exit returns whatever text arrived.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  return got;
}

std::string Show(const Result<std::string>& result) { return result ? *result : "error: " + result.error(); }

TEST(Detect, RealRoutesInAPrivateNetworkNamespace) {
  struct Case {
    std::string name;
    std::string setup;
    std::string curl_body;
    std::string want;  // "public IP | WAN interface"
  };
  // A veth pair with both ends up. Only wan0 gets an address and the default route.
  const std::string veth = "ip link add wan0 type veth peer name wan1; ip link set wan0 up; ip link set wan1 up; ";
  // These cases use the real ip output. A public address on wan0 is returned without the service
  // (its curl exits 28). A private address gets the curl answer. Without a default route, both
  // detections fail.
  const std::vector<Case> cases = {
      {"public address on the WAN link",
       veth + "ip addr add 203.0.113.5/24 dev wan0; ip route add default via 203.0.113.1 dev wan0", "exit 28",
       "203.0.113.5 | wan0"},
      {"private address behind NAT",
       veth + "ip addr add 10.1.1.2/24 dev wan0; ip route add default via 10.1.1.1 dev wan0", "echo 198.51.100.44",
       "198.51.100.44 | wan0"},
      {"no default route", veth + "ip addr add 10.1.1.2/24 dev wan0", "exit 28",
       "error: cannot detect public IP | error: cannot detect WAN interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIns programs;
    DetectTools tools;
    tools.curl = programs.Program("curl", kCurl, c.curl_body);
    std::optional<std::string> got =
        InNamespace(c.setup, [&] { return Show(DetectPublicIP(tools)) + " | " + Show(DetectWANIface(tools)); });
    // GTEST_SKIP returns from the test, so the remaining cases are skipped too.
    if (!got) GTEST_SKIP() << "cannot create a network namespace with veth links";
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DetectInterfaces, UpInterfacesWithTheirIPv4AddressesInOrder) {
  // Interfaces are listed by index: the peer named last in "ip link add" gets the
  // lower one. A link that is down and IPv6 addresses contribute nothing.
  const std::string setup =
      "ip link add xb type veth peer name xa; ip link add yb type veth peer name ya; "
      "ip addr add 10.20.0.1/24 dev xa; ip addr add 10.20.0.9/28 dev xa; "
      "ip -6 addr add 2001:db8::1/64 dev xa; ip -6 addr add 2001:db8::2/64 dev xa; ip link set xa up; "
      "ip addr add 10.40.0.1/24 dev xb; "
      "ip addr add 172.20.5.6/16 dev ya; ip link set ya up";
  // xa reports its two IPv4 addresses in the order added. xb is down and is left out. ya reports
  // one address. IPv6 addresses add no entries.
  std::optional<std::string> got = InNamespace(setup, [] {
    Result<std::vector<NetworkInterface>> found = DetectInterfaces();
    if (!found) return "error: " + found.error();
    std::string text;
    for (const NetworkInterface& i : *found) text += i.name + " " + i.ip + " " + i.cidr + "\n";
    return text;
  });
  if (!got) GTEST_SKIP() << "cannot create a network namespace with veth links";
  EXPECT_EQ(*got, "xa 10.20.0.1 10.20.0.1/24\nxa 10.20.0.9 10.20.0.9/28\nya 172.20.5.6 172.20.5.6/16\n");

  // A namespace with only loopback up must report zero interfaces, which shows loopback is not
  // listed. This line is reached only when the first namespace was made, so the assert does not
  // skip.
  std::optional<std::string> none = InNamespace("true", [] {
    Result<std::vector<NetworkInterface>> found = DetectInterfaces();
    return found ? std::to_string(found->size()) : found.error();
  });
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "0");
}

TEST(SuggestNetwork, FirstFreeSlash24FromTheStart) {
  struct Case {
    std::vector<std::string> used;
    std::int64_t start;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, 187, "172.16.188.1/24"},
      {{}, 253, "172.16.254.1/24"},
      {{}, 254, "172.16.1.1/24"},
      {{}, 0, "172.16.1.1/24"},
      {{}, 1000, "172.16.239.1/24"},
      {{}, -5, "172.16.1.1/24"},
      {{"172.16.188.0/24"}, 187, "172.16.189.1/24"},
      {{"172.16.188.77/24"}, 187, "172.16.189.1/24"},
      {{"172.16.188.0/23", "172.16.190.9/32"}, 187, "172.16.191.1/24"},
      {{"172.16.254.0/24"}, 253, "172.16.1.1/24"},
      {{"garbage", "fd00::/8", "172.16.188.0", "172.16.188.0/33", "10.0.0.0/8"}, 187, "172.16.188.1/24"},
      {{"172.16.0.0/12"}, 5, "10.99.5.1/24"},
      {{"0.0.0.0/0"}, 187, "10.99.187.1/24"},
      {{"172.16.0.0/12"}, 300, "10.99.44.1/24"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestNetwork(c.used, c.start), c.want) << c.start << " " << ::testing::PrintToString(c.used);
  }
}

}  // namespace
}  // namespace brenlo::generate
