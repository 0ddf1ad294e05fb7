/*
 * Validates host names and IP addresses in text form. Addresses go through inet_pton as IPv4, then
 * as IPv6. Names are split at dots into labels, and each label is checked in turn.
 */
#include "common/host_names.h"

#include <arpa/inet.h>

#include <string>

namespace brenlo {
namespace {

constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!IsLabelChar(c)) return false;
  }
  return true;
}

bool AllDigits(std::string_view label) {
  for (char c : label) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsIPAddress(std::string_view text) {
  // An embedded NUL would cut the copied C string short and could let a valid prefix pass, so it
  // is rejected first.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);  // inet_pton wants a terminated text
  unsigned char bytes[16];
  return inet_pton(AF_INET, copy.c_str(), bytes) == 1 || inet_pton(AF_INET6, copy.c_str(), bytes) == 1;
}

bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostName) return false;
  if (text.starts_with("*.")) text.remove_prefix(2);
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (!IsLabel(label)) return false;
    if (dot == std::string_view::npos) return !AllDigits(label);
    text.remove_prefix(dot + 1);
  }
}

bool IsHostNameOrIP(std::string_view text) { return IsIPAddress(text) || IsHostName(text); }

}  // namespace brenlo
