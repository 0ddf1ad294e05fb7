/*
 * Parses, normalises and splits address text typed by operators. Networks go through inet_pton
 * into a 16-byte form, are masked to their prefix and printed back in one canonical form, so equal
 * networks compare equal as text. Host and port splitting follows the bracket rules for IPv6, and
 * the port helpers build on that split.
 */
#include "install/net_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "wizard/text.h"

namespace brenlo::install {
namespace {

using wizard::TrimSpace;

constexpr std::string_view kClusterAgentPort = ":7443";

struct ParsedAddress {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;  // then only the first four bytes count
};

std::optional<ParsedAddress> ParseAddress(std::string_view text) {
  const std::string copy(text);
  ParsedAddress out;
  // inet_pton needs a NUL-terminated string, which is why the view is copied.
  if (inet_pton(AF_INET, copy.c_str(), out.bytes.data()) == 1) {
    out.v4 = true;
    return out;
  }
  if (inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) != 1) return std::nullopt;
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped.begin(), kMapped.end(), out.bytes.begin())) {
    std::copy(out.bytes.begin() + 12, out.bytes.end(), out.bytes.begin());
    std::fill(out.bytes.begin() + 4, out.bytes.end(), 0);
    out.v4 = true;
  }
  return out;
}

// A decimal integer with an optional sign; nothing else may stand in the text.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A second sign after a removed '+' is rejected here. A '-' is left to from_chars, which accepts
  // it.
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, as in "24x", make the whole text unreadable instead of giving 24.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void MaskTo(ParsedAddress& address, int prefix) {
  const int width = address.v4 ? 4 : 16;
  for (int i = 0; i < width; ++i) {
    const int keep = std::clamp(prefix - 8 * i, 0, 8);
    address.bytes[i] &= static_cast<unsigned char>(0xff00 >> keep);
  }
}

// The canonical text form: dotted quad, or IPv6 in lower-case hex with the longest
// run of two or more zero groups (the first of equal runs) written as "::".
std::string FormatAddress(const ParsedAddress& address) {
  const auto& b = address.bytes;
  if (address.v4) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (b[2 * i] << 8) | b[2 * i + 1];
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Only a strictly longer run replaces the best one, so the first of equal runs wins. A single
    // zero group is written as "0".
    if (j - i > best_len && j - i >= 2) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out;
  char hex[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // No colon is added right after "::". So "fd00:0:0:0:0:0:0:0" prints as "fd00::", and all
    // zeros print as "::".
    if (!out.empty() && out.back() != ':') out += ':';
    const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, groups[i], 16);
    out.append(hex, end);
  }
  return out;
}

bool IsListSeparator(char c) { return c == '\t' || c == '\n' || c == ' ' || c == ',' || c == ';'; }

}  // namespace

std::optional<IPNetwork> normSubnet(std::string_view text, int default_prefix) {
  text = TrimSpace(text);
  if (text.empty()) return std::nullopt;
  std::string_view address_text = text;
  std::int64_t prefix = default_prefix;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    address_text = TrimSpace(text.substr(0, slash));
    std::string_view prefix_text = text.substr(slash + 1);
    prefix_text = TrimSpace(prefix_text.substr(0, prefix_text.find('/')));
    prefix = ParseDecimal(prefix_text).value_or(default_prefix);
  }
  auto address = ParseAddress(address_text);
  if (!address) return std::nullopt;
  const int width = address->v4 ? 32 : 128;
  if (prefix < 1 || prefix > width) prefix = default_prefix;
  if (prefix < 0 || prefix > width) return std::nullopt;  // a default that cannot apply
  MaskTo(*address, static_cast<int>(prefix));
  return IPNetwork{FormatAddress(*address), static_cast<int>(prefix)};
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one step past the end so the last piece is taken too. Runs of separators give
    // empty pieces, which are dropped.
    if (i < text.size() && !IsListSeparator(text[i])) continue;
    const std::string_view piece = TrimSpace(text.substr(start, i - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = i + 1;
  }
  return out;
}

std::optional<HostPort> SplitHostPort(std::string_view text) {
  const size_t last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t host_end = 0;  // where the part after the host starts
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The closing bracket must be followed directly by the only colon after it.
    if (close == std::string_view::npos || close + 1 != last_colon) return std::nullopt;
    host = text.substr(1, close - 1);
    host_end = close + 1;
    if (text.substr(1).find('[') != std::string_view::npos) return std::nullopt;
  } else {
    host = text.substr(0, last_colon);
    // Without brackets the host may hold no colon, so a bare "fd00::2" is not split.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    if (text.find('[') != std::string_view::npos) return std::nullopt;
    host_end = last_colon;
  }
  if (text.substr(host_end).find(']') != std::string_view::npos) return std::nullopt;
  return HostPort{host, text.substr(last_colon + 1)};
}

std::string hostOnly(std::string_view text) {
  text = TrimSpace(text);
  // Bare IPv6 text does not split, so it comes back whole.
  if (const auto split = SplitHostPort(text)) return std::string(split->host);
  return std::string(text);
}

std::string addrWithPort(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty() || SplitHostPort(text)) return std::string(text);
  // Text with a colon that did not split is taken as a bare IPv6 address and put in brackets.
  if (text.find(':') == std::string_view::npos) return std::string(text) + std::string(kClusterAgentPort);
  return "[" + std::string(text) + "]" + std::string(kClusterAgentPort);
}

}  // namespace brenlo::install
