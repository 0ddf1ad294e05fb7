#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/base64.h"
#include "generate/secrets.h"

namespace brenlo::generate {
namespace {

// Reads two hex digits per output byte, so the input must have an even length.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The alphabet has 56 characters and leaves out the look-alikes l, o, I, O, 0 and 1. A length of
// zero or below gives an empty string, and an oversized length is cut to kMaxPasswordLength.
TEST(Password, UsesTheUnambiguousAlphabetAndClampsSizes) {
  const std::string pw = Password(20);
  ASSERT_EQ(pw.size(), 20u);
  EXPECT_EQ(pw.find_first_not_of(kPasswordAlphabet), std::string::npos) << pw;
  EXPECT_EQ(pw.find_first_of("loIO01"), std::string::npos) << pw;
  EXPECT_EQ(kPasswordAlphabet.size(), 56u);
  EXPECT_EQ(Password(0), "");
  EXPECT_EQ(Password(-5), "");
  EXPECT_EQ(Password(1'000'000'000).size(), static_cast<size_t>(kMaxPasswordLength));
  EXPECT_NE(Password(16), Password(16));
}

TEST(HexSecret, LowercaseHexOfTheByteCount) {
  const std::string secret = HexSecret(16);
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{32}"))) << secret;
  EXPECT_EQ(HexSecret(0), "");
  EXPECT_EQ(HexSecret(-1), "");
  // A byte count above the maximum is cut to kMaxSecretBytes, and each byte becomes two hex
  // digits.
  EXPECT_EQ(HexSecret(kMaxSecretBytes + 1).size(), static_cast<size_t>(2 * kMaxSecretBytes));
}

TEST(UUID, IsRandomVersionFour) {
  // The third group must start with the version digit 4, and the fourth group must start with a
  // variant digit from 8 to b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 64; ++i) {
    const std::string id = UUID();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_EQ(id[14], '4');
  }
  EXPECT_NE(UUID(), UUID());
}

TEST(WGKeyPair, MatchesTheX25519TestVector) {
  // Alice's key pair from RFC 7748 section 6.1.
  const std::string scalar = FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const std::string want_public = FromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  // Fills the buffer WGKeyPair asks for with the fixed 32-byte scalar, so the resulting key pair
  // is deterministic.
  auto fixed = [&](std::span<unsigned char> out) -> Status {
    std::copy(scalar.begin(), scalar.end(), out.begin());
    return Status::Ok();
  };
  Result<WGKeys> keys = WGKeyPair(fixed);
  ASSERT_TRUE(keys.ok()) << keys.error();
  EXPECT_EQ(keys->public_key, Base64Encode(want_public));
  // The stored private key is the clamped scalar.
  std::string clamped = scalar;
  // Clamping clears the low three bits of the first byte, clears the top bit of the last byte and
  // sets the bit below it.
  clamped[0] = static_cast<char>(clamped[0] & 248);
  clamped[31] = static_cast<char>((clamped[31] & 127) | 64);
  EXPECT_EQ(keys->private_key, Base64Encode(clamped));
  // 44 characters is the padded base64 length of 32 bytes.
  EXPECT_EQ(keys->private_key.size(), 44u);
  // Recomputing the public key from the stored private key must give the same result as the pair.
  EXPECT_EQ(*WGPublicKey(keys->private_key), keys->public_key);
}

TEST(WGKeyPair, FreshPairsDecodeTo32BytesAndAgree) {
  Result<WGKeys> keys = WGKeyPair();
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(Base64Decode(keys->private_key)->size(), 32u);
  EXPECT_EQ(Base64Decode(keys->public_key)->size(), 32u);
  EXPECT_EQ(*WGPublicKey(keys->private_key), keys->public_key);
  const auto raw = *Base64Decode(keys->private_key);
  // The same clamping must show in fresh keys: the first byte's low three bits are 0, and the last
  // byte's top two bits are 01.
  EXPECT_EQ(raw[0] & 7, 0);
  EXPECT_EQ(raw[31] & 0xC0, 0x40);
}

TEST(WGKeyPair, RandomFailureGivesErrorAndNoKeys) {
  // The random source's error text is passed through unchanged.
  Result<WGKeys> keys = WGKeyPair([](std::span<unsigned char>) -> Status { return Error{"entropy gone"}; });
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error(), "entropy gone");
}

TEST(TLSAuthKey, IsAnOpenVPNStaticKeyFile) {
  const std::string key = TLSAuthKey();
  ASSERT_EQ(key.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(key);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Header, 16 lines of 32 hex digits (16 bytes each, 256 bytes in all) and footer make 18 lines.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines.front(), "-----BEGIN OpenVPN Static key V1-----");
  EXPECT_EQ(lines.back(), "-----END OpenVPN Static key V1-----");
  for (size_t i = 1; i <= 16; ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex("[0-9a-f]{32}"))) << lines[i];
}

class DHParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dh-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A stand-in openssl that prints the given shell body.
  std::string Stub(const std::string& body) {
    const auto path = dir_ / "openssl";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(DHParamsTest, RealOpensslReturnsPEMWithAndWithoutProgress) {
  std::string progress;
  size_t chunks = 0;
  // Uses the real openssl at the smallest allowed size. Each progress chunk is non-empty and at
  // most 256 bytes.
  Result<std::string> pem = DHParams(1024, [&](std::string_view chunk) {
    EXPECT_FALSE(chunk.empty());
    EXPECT_LE(chunk.size(), 256u);
    progress += chunk;
    ++chunks;
  });
  ASSERT_TRUE(pem.ok()) << pem.error();
  EXPECT_EQ(pem->rfind("-----BEGIN DH PARAMETERS-----", 0), 0u) << *pem;
  EXPECT_NE(pem->find("-----END DH PARAMETERS-----"), std::string::npos);
  EXPECT_GT(chunks, 0u);
  // openssl's progress is its banner line and then a stream of '.' and '+'.
  EXPECT_NE(progress.find(".."), std::string::npos) << progress;
  EXPECT_NE(progress.find('+'), std::string::npos) << progress;

  // The progress callback is optional.
  Result<std::string> quiet = DHParams(1024);
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_NE(quiet->find("BEGIN DH PARAMETERS"), std::string::npos);
}

TEST_F(DHParamsTest, ProgressChunksArriveInOrderAndStdoutIsReturned) {
  const std::string openssl = Stub(
      "[ \"$1\" = dhparam ] && [ \"$2\" = 2048 ] || exit 9\n"
      "printf '%0600d' 0 | tr 0 . >&2\nprintf 'PEM-%s\\n' \"$2\"");
  std::string progress;
  Result<std::string> pem = DHParams(2048, [&](std::string_view chunk) {
    EXPECT_LE(chunk.size(), 256u);
    progress += chunk;
  }, openssl);
  ASSERT_TRUE(pem.ok()) << pem.error();
  // Stdout is returned as written. The progress text must be exactly the 600 dots joined in order.
  EXPECT_EQ(*pem, "PEM-2048\n");
  EXPECT_EQ(progress, std::string(600, '.'));
}

TEST_F(DHParamsTest, CancellingKillsOpensslWhetherItTalksOrNot) {
  struct Case {
    std::string name;
    std::string body;
    size_t chunks_before_cancel;  // 0: cancel after a pause instead
  };
  const std::vector<Case> cases = {
      {"talking", "sh -c 'while :; do printf . >&2; sleep 0.05; done'", 3},
      {"silent", "sleep 30", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pid_file = (dir_ / "pid").string();
    // The script records its own pid and then execs, so the recorded pid belongs to the
    // long-running process that must be killed.
    const std::string openssl = Stub("echo $$ > '" + pid_file + "'\nexec " + c.body);
    size_t chunks = 0;
    const auto started = std::chrono::steady_clock::now();
    // The talking case cancels after three progress chunks. The silent case never produces a
    // chunk, so it cancels on elapsed time, which shows that cancellation is polled even without
    // output.
    auto cancelled = [&] {
      if (c.chunks_before_cancel > 0) return chunks >= c.chunks_before_cancel;
      return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
    };
    Result<std::string> pem = DHParams(2048, [&](std::string_view) { ++chunks; }, openssl, cancelled);
    ASSERT_FALSE(pem.ok());
    EXPECT_EQ(pem.error(), "openssl dhparam: cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::ifstream pid_in(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(pid_in >> pid);
    // Killed and reaped: the process id no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST_F(DHParamsTest, Failures) {
  struct Case {
    std::string name;
    std::int64_t bits;
    std::string openssl;
    std::string want_prefix;
  };
  // The bit range is checked before any program runs, so the size cases fail even with the plain
  // name "openssl". The match is on a prefix because the exec error ends with text from the
  // system.
  const std::vector<Case> cases = {
      {"exit status", 2048, Stub("echo '...' >&2; exit 3"), "openssl dhparam failed: exit status 3"},
      {"missing program", 2048, (dir_ / "no-such-openssl").string(), "openssl dhparam: exec: "},
      {"too small", 512, "openssl", "openssl dhparam: bit size must be between 1024 and 8192"},
      {"too large", 1 << 20, "openssl", "openssl dhparam: bit size must be between 1024 and 8192"},
      {"negative", -2048, "openssl", "openssl dhparam: bit size must be between"},
  };
  for (const auto& c : cases) {
    Result<std::string> pem = DHParams(c.bits, nullptr, c.openssl);
    ASSERT_FALSE(pem.ok()) << c.name;
    EXPECT_EQ(pem.error().rfind(c.want_prefix, 0), 0u) << c.name << ": " << pem.error();
  }
}

}  // namespace
}  // namespace brenlo::generate
