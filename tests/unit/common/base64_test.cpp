/*
 * Checks Base64 encoding and decoding against the RFC 4648 test vectors, plus a three-byte binary
 * string that holds a zero byte. It also checks that decoding rejects missing or misplaced
 * padding, characters outside the standard alphabet (the URL-safe ones included), data after
 * padding and a trailing newline. Each rejection carries the same error text.
 */
#include <gtest/gtest.h>

#include "common/base64.h"

namespace brenlo {
namespace {

TEST(Base64, RoundTripsRFC4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    Result<std::string> decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, RejectsWhatIsNotStandardPaddedBase64) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zm-_", "Zg==Zg==", "=Zg=", "Zm9v\n"}) {
    Result<std::string> decoded = Base64Decode(bad);
    EXPECT_FALSE(decoded.ok()) << bad;
    if (!decoded.ok()) {
      EXPECT_EQ(decoded.error(), "illegal base64 data");
    }
  }
}

}  // namespace
}  // namespace brenlo
