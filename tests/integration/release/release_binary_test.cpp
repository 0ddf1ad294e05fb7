// The release executable as it ships: it may need only what a fresh Ubuntu 22.04 or
// 24.04 server has (the C library family and OpenSSL 3, no C library newer than 2.35,
// no shared C++ runtime), and it must start and serve the wizard on loopback. Every
// place it writes is pointed into a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include "cli/startup.h"
#include "common/file_io.h"
#include "common/subprocess.h"
#include "http_client_support.h"
#include "support/installer_process.h"

namespace brenlo {
namespace {

using namespace server::testing;

constexpr const char* kRelease = BRENLO_RELEASE_BINARY;
constexpr const char* kPassword = "Release-Check-Pass";

// Present on every Ubuntu 22.04 and 24.04 server.
const std::set<std::string> kAllowedLibraries = {
    "libc.so.6",  "libm.so.6",           "libpthread.so.0", "libdl.so.2",
    "librt.so.1", "ld-linux-x86-64.so.2", "libssl.so.3",     "libcrypto.so.3",
};
// Ubuntu 22.04 has glibc 2.35.
constexpr int kNewestGlibcMinor = 35;

// A tool's standard output; a failure to run it fails the test.
std::string Output(const std::vector<std::string>& argv) {
  Result<Child> child = Spawn(argv, {.out = Stream::kPipe, .err = Stream::kNull});
  EXPECT_TRUE(child.ok()) << argv[0] << ": " << child.error();
  if (!child) return "";
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(child->out_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  const Status waited = child->Wait();
  EXPECT_TRUE(waited.ok()) << argv[0] << ": " << waited.error();
  return out;
}

TEST(ReleaseBinary, NeedsOnlyTheCLibraryAndOpenSSLAndIsStripped) {
  const std::string dynamic = Output({"readelf", "--dynamic", "--wide", kRelease});
  std::set<std::string> needed;
  const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), entry), end; it != end; ++it) needed.insert((*it)[1]);
  ASSERT_TRUE(needed.contains("libc.so.6")) << dynamic;
  for (const std::string& library : needed) EXPECT_TRUE(kAllowedLibraries.contains(library)) << library;
  std::cout << "NEEDED:";
  for (const std::string& library : needed) std::cout << " " << library;
  std::cout << "\n";

  const std::string sections = Output({"readelf", "--section-headers", "--wide", kRelease});
  EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "not stripped";
  EXPECT_EQ(sections.find(".debug_"), std::string::npos) << "carries debug information";
}

TEST(ReleaseBinary, NeedsNoCLibraryNewerThanUbuntu2204AndNoSharedCxxRuntime) {
  const std::string symbols = Output({"objdump", "--dynamic-syms", kRelease});
  const std::regex versioned(R"(\(?(GLIBCXX|CXXABI|GLIBC)_(\d+)\.(\d+)[.\d]*\)?\s+(\S+)$)");
  int newest_minor = 0;
  std::string line;
  for (std::istringstream in(symbols); std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, versioned)) continue;
    EXPECT_EQ(m[1], "GLIBC") << "the C++ runtime must be linked in: " << line;
    if (m[1] != "GLIBC") continue;
    const int minor = std::stoi(m[3]);
    EXPECT_LE(minor, kNewestGlibcMinor) << "symbol " << m[4] << " needs glibc 2." << minor;
    newest_minor = std::max(newest_minor, minor);
  }
  EXPECT_GT(newest_minor, 0) << "no versioned symbol found in:\n" << symbols.substr(0, 2000);
  std::cout << "newest symbol version: GLIBC_2." << newest_minor << "\n";

  // The loader checks the versions the file lists as needed; they agree with the symbols.
  const std::string needs = Output({"readelf", "--version-info", "--wide", kRelease});
  const std::regex need(R"(Name: (GLIBCXX|CXXABI|GLIBC)_(\d+)\.(\d+))");
  for (std::sregex_iterator it(needs.begin(), needs.end(), need), end; it != end; ++it) {
    EXPECT_EQ((*it)[1], "GLIBC") << (*it)[0];
    EXPECT_EQ((*it)[2], "2") << (*it)[0];
    EXPECT_LE(std::stoi((*it)[3]), kNewestGlibcMinor) << (*it)[0];
  }
}

TEST(ReleaseBinary, StartsAndServesTheWizardOnLoopback) {
  blackbox::TempFolder tmp;
  const std::uint16_t port = blackbox::FreePort();
  const auto started = std::chrono::steady_clock::now();
  blackbox::InstallerProcess installer(
      kRelease,
      {"--ip", "127.0.0.1", "--port", std::to_string(port), "--password", kPassword, "--log-file",
       tmp.path() + "/journal.log"},
      {"BRENLO_INSTALLER_TLS_DIR=" + tmp.path() + "/tls", "BRENLO_INSTALLER_PAYLOAD_ROOT=" + tmp.path() + "/payloads",
       "BRENLO_INSTALLER_PROGRESS_PATH=" + tmp.path() + "/lib/progress.json", "TMPDIR=" + tmp.path()});
  ASSERT_EQ(installer.error(), "");

  // The first page that answers, before the CA is known to the client.
  Result<Answer> page = Error{"not tried"};
  for (int i = 0; i < 400 && !(page.ok() && page->status == 200); ++i) {
    page = Fetch(Endpoint{port, true, ""}, "GET", "/");
    if (!page.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(page.ok()) << page.error() << "\n" << installer.Stderr();
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  std::cout << "start-up until the wizard answered: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(answered - started).count() << " ms\n";

  Result<std::string> ca = ReadFile(tmp.path() + "/tls/ca.crt");
  ASSERT_TRUE(ca.ok()) << ca.error();
  const Endpoint endpoint{port, true, *ca};
  Result<std::string> token = Login(endpoint, "admin", kPassword);
  ASSERT_TRUE(token.ok()) << token.error();
  Result<Answer> me = Fetch(endpoint, "GET", "/api/auth/me", {{"Authorization", "Bearer " + *token}});
  ASSERT_TRUE(me.ok()) << me.error();
  EXPECT_EQ(me->body, "{\"login\":\"admin\",\"version\":\"" + std::string(cli::BuildVersion()) + "\"}\n");
  std::cout << "version: " << cli::BuildVersion() << "\n";
}

}  // namespace
}  // namespace brenlo
