#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "cli/banner.h"

namespace brenlo::cli {
namespace {

TEST(Banner, BannerHostFallsBackToFirstLocalAddress) {
  EXPECT_EQ(BannerHost("0.0.0.0", {"192.0.2.1", "192.0.2.2"}), "192.0.2.1");
  EXPECT_EQ(BannerHost("", {"192.0.2.1"}), "192.0.2.1");
  EXPECT_EQ(BannerHost("0.0.0.0", {}), "0.0.0.0");
  EXPECT_EQ(BannerHost("10.1.1.1", {"192.0.2.1"}), "10.1.1.1");
}

TEST(Banner, SevenLinesWithTheNoteOnlyForGeneratedPasswords) {
  std::ostringstream out;
  PrintAccess(out, {"198.51.100.4", 8088, false, "admin", "Abc", true});
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], lines[6]);
  EXPECT_EQ(lines[0].size(), 38u * 3);  // 38 box-drawing characters of three bytes
  EXPECT_EQ(lines[2], "  Адрес:  https://198.51.100.4:8088/");
  EXPECT_EQ(lines[5], "  (пароль сгенерирован автоматически — сохраните его)");

  std::ostringstream plain;
  PrintAccess(plain, {"h", 80, true, "l", "p", false});
  EXPECT_NE(plain.str().find("  Адрес:  http://h:80/\n"), std::string::npos);
  EXPECT_EQ(plain.str().find("сгенерирован"), std::string::npos);
}

// Runs LocalIPv4s in a private network namespace with interfaces of the test's own,
// so the host's interfaces are neither read nor changed.
TEST(Banner, LocalIPv4sInOrderWithoutLoopbackOrDownInterfaces) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNET) != 0) _exit(77);
    // Interfaces are listed by index: the peer named last in "ip link add" gets the
    // lower one. An address on a link that is down is skipped; IPv6 is skipped.
    const char* setup =
        "ip link set lo up && "
        "ip link add xb type veth peer name xa && ip link add yb type veth peer name ya && "
        "ip addr add 10.20.0.1/24 dev xa && ip addr add 10.20.0.9/24 dev xa && "
        "ip -6 addr add 2001:db8::1/64 dev xa && ip link set xa up && "
        "ip addr add 10.40.0.1/24 dev xb && "
        "ip addr add 10.30.0.1/24 dev ya && ip link set ya up";
    if (std::system(setup) != 0) _exit(77);
    std::string text;
    for (const auto& ip : LocalIPv4s()) text += ip + ",";
    (void)!::write(fds[1], text.data(), text.size());
    _exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot create a network namespace with veth links";
  EXPECT_EQ(got, "10.20.0.1,10.20.0.9,10.30.0.1,");
}

}  // namespace
}  // namespace brenlo::cli
