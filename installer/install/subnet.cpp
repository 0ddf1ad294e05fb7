/*
 * Parses an address with an optional prefix through inet_pton and folds IPv4-mapped IPv6 to IPv4.
 * Mask then clears the host bits byte by byte, and inet_ntop prints the result, so equal networks
 * come out as equal text.
 */
#include "install/subnet.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "wizard/text.h"

namespace brenlo::install {
namespace {

using wizard::TrimSpace;

// A decimal integer with an optional sign, nothing else.
std::optional<int> ParseDecimal(std::string_view text) {
  // from_chars takes a "-" but not a "+", so the plus is stripped first. "+" alone leaves nothing
  // and fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

void Mask(uint8_t* bytes, size_t size, int prefix) {
  for (size_t i = 0; i < size; ++i) {
    // keep is how many bits of byte i the prefix covers. Prefix 20 keeps bytes 0 and 1, masks byte
    // 2 with 0xF0 and zeroes byte 3.
    const int keep = prefix - static_cast<int>(i) * 8;
    if (keep >= 8) continue;
    bytes[i] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - keep));
  }
}

}  // namespace

std::optional<Subnet> NormSubnet(std::string_view text, int default_prefix) {
  text = TrimSpace(text);
  if (text.empty()) return std::nullopt;
  std::string_view address = text;
  int prefix = default_prefix;
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    address = TrimSpace(text.substr(0, slash));
    std::string_view rest = text.substr(slash + 1);
    rest = TrimSpace(rest.substr(0, rest.find('/')));
    prefix = ParseDecimal(rest).value_or(default_prefix);
  }
  const std::string addr(address);
  std::array<uint8_t, 16> bytes{};
  int family = AF_INET;
  if (inet_pton(AF_INET, addr.c_str(), bytes.data()) != 1) {
    if (inet_pton(AF_INET6, addr.c_str(), bytes.data()) != 1) return std::nullopt;
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes.data(), kMapped, sizeof kMapped) == 0) {
      std::memmove(bytes.data(), bytes.data() + 12, 4);
    } else {
      family = AF_INET6;
    }
  }
  const int width = family == AF_INET ? 32 : 128;
  // "/0" and out-of-range values such as "/40" on IPv4 fall back to default_prefix.
  if (prefix < 1 || prefix > width) prefix = default_prefix;
  Mask(bytes.data(), static_cast<size_t>(width / 8), prefix);
  char buf[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, bytes.data(), buf, sizeof buf) == nullptr) return std::nullopt;
  return Subnet{buf, prefix};
}

}  // namespace brenlo::install
