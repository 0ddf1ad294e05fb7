/*
 * Checks values before they reach step templates and scripts. Each check returns Status::Ok, or a
 * FieldError whose text starts with the field's name. The checks share ASCII-only character tests
 * and a strict IPv4 parser that accepts only dotted decimal without leading zeros.
 * RequireAddressList builds on RequireAddressOrNetwork. ClientNetwork combines a network text, a
 * dotted netmask and a fallback address into a masked IPv4 network.
 */
#include "install/steps/step_support.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

#include "common/base64.h"
#include "common/host_names.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsLower(c) || (c >= 'A' && c <= 'Z'); }

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), IsDigit)) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;  // read as octal by some tools
    const int octet = std::stoi(std::string(part));
    if (octet > 255) return std::nullopt;
    value = value << 8 | static_cast<uint32_t>(octet);
    ++parts;
    // Only the last part has no dot after it. A text that ends early leaves parts below four:
    // "1.2.3" stops at three and fails below.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (parts != 4 || text.find('.') != std::string_view::npos) return std::nullopt;
  return value;
}

std::string IPv4Text(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string(value >> 16 & 255) + "." +
         std::to_string(value >> 8 & 255) + "." + std::to_string(value & 255);
}

// The prefix length of a dotted netmask with contiguous ones.
std::optional<int> MaskPrefix(std::string_view text) {
  const auto mask = ParseIPv4(wizard::TrimSpace(text));
  if (!mask) return std::nullopt;
  int prefix = 0;
  while (prefix < 32 && (*mask >> (31 - prefix) & 1)) ++prefix;
  const uint32_t expected = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  if (*mask != expected) return std::nullopt;
  return prefix;
}

}  // namespace

Error FieldError(std::string_view field, std::string_view why) {
  return Error{std::string(field) + ": " + std::string(why)};
}

// The highest derived port is port + room_above. With room_above 2, port 65533 passes, port 65534
// fails, and the message gives the range 1 to 65533.
Status RequirePort(std::string_view field, int64_t port, int64_t room_above) {
  if (port < 1 || port + room_above > 65535) {
    return FieldError(field, std::to_string(port) + " is not a port (1 to " + std::to_string(65535 - room_above) + ")");
  }
  return Status::Ok();
}

bool IsHexText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

Status RequireOneLine(std::string_view field, std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // The cast stops bytes of 0x80 and above from turning negative and failing the < 0x20 test, so
    // UTF-8 text passes. Only C0 controls other than tab, and DEL, are refused.
    if ((u < 0x20 && c != '\t') || u == 0x7F) return FieldError(field, "holds a line break or control character");
  }
  return Status::Ok();
}

Status RequireAccountName(std::string_view field, std::string_view value) {
  // The first character must be a lower-case letter or "_": "1admin", "-x" and ".x" fail, "_svc"
  // passes.
  const bool ok = !value.empty() && value.size() <= 32 && (IsLower(value[0]) || value[0] == '_') &&
                  std::all_of(value.begin(), value.end(),
                              [](char c) { return IsLower(c) || IsDigit(c) || c == '_' || c == '-' || c == '.'; });
  if (!ok) {
    return FieldError(field, "\"" + std::string(value) +
                                 "\" is not a valid account name (lower-case letters, digits, _ - . ; starting with a "
                                 "letter or _; at most 32 characters)");
  }
  return Status::Ok();
}

Status RequireShellIdentifier(std::string_view field, std::string_view value) {
  const bool ok = !value.empty() && !IsDigit(value[0]) &&
                  std::all_of(value.begin(), value.end(), [](char c) { return IsAlnum(c) || c == '_'; });
  if (!ok) return FieldError(field, "\"" + std::string(value) + "\" is not a variable name (letters, digits, _)");
  return Status::Ok();
}

Status RequireFileName(std::string_view field, std::string_view value) {
  // Refusing a leading dot also rules out "." and "..". Since "/" is not in the allowed set, the
  // name cannot span folders.
  const bool ok = !value.empty() && value.size() <= 128 && value[0] != '.' &&
                  std::all_of(value.begin(), value.end(),
                              [](char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.'; });
  if (!ok) return FieldError(field, "is not a file name (letters, digits, \"_\", \"-\", \".\"; no leading dot)");
  return Status::Ok();
}

Status RequireEmailAddress(std::string_view field, std::string_view value, bool may_be_empty) {
  if (value.empty() && may_be_empty) return Status::Ok();
  const size_t at = value.find('@');
  // The split is at the first "@". The local part before it is checked character by character, and
  // everything after it, any further "@" included, goes to IsHostName. at > 0 refuses an empty
  // local part, and 254 bounds the whole address.
  const bool ok = at != std::string_view::npos && at > 0 && value[0] != '-' && value.size() <= 254 &&
                  IsHostName(value.substr(at + 1)) &&
                  std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(at), [](char c) {
                    return IsAlnum(c) || std::string_view("._%+-").find(c) != std::string_view::npos;
                  });
  if (!ok) return FieldError(field, "\"" + std::string(value) + "\" is not an e-mail address");
  return Status::Ok();
}

Status RequireInterfaceName(std::string_view field, std::string_view value) {
  const bool ok = !value.empty() && value.size() <= 15 && value != "." && value != ".." &&
                  std::all_of(value.begin(), value.end(),
                              [](char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.' || c == '@'; });
  if (!ok) return FieldError(field, "\"" + std::string(value) + "\" is not a valid network interface name");
  return Status::Ok();
}

Status RequireHostName(std::string_view field, std::string_view value) {
  bool ok = !value.empty() && value.size() <= 253;
  // Takes the text up to the next dot on each pass and checks it as a label, so "a..b" and ".a"
  // fail on an empty label.
  for (std::string_view rest = value; ok && !rest.empty();) {
    const size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    ok = !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '-'; });
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    // A trailing dot leaves nothing after the last label, which would otherwise end the loop as a
    // pass, so "example.com." fails here.
    if (dot != std::string_view::npos && rest.empty()) ok = false;
  }
  if (!ok) return FieldError(field, "\"" + std::string(value) + "\" is not a valid host name");
  return Status::Ok();
}

Status RequireAddressOrNetwork(std::string_view field, std::string_view value) {
  const size_t slash = value.find('/');
  const std::string address(value.substr(0, slash));
  int max_prefix = 0;
  // The address is the text before the first "/". IPv4 goes through the strict parser first, and
  // only text holding ":" is tried as IPv6. The family then sets the prefix limit to 32 or 128.
  if (ParseIPv4(address)) {
    max_prefix = 32;
  } else if (in6_addr v6{}; address.find(':') != std::string::npos && inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    max_prefix = 128;
  } else {
    return FieldError(field, "\"" + std::string(value) + "\" is not an IPv4 or IPv6 address or network");
  }
  if (slash != std::string_view::npos) {
    const std::string_view prefix = value.substr(slash + 1);
    const bool digits = !prefix.empty() && prefix.size() <= 3 && std::all_of(prefix.begin(), prefix.end(), IsDigit) &&
                        (prefix.size() == 1 || prefix[0] != '0');
    if (!digits || std::stoi(std::string(prefix)) > max_prefix) {
      return FieldError(field, "\"" + std::string(value) + "\" has an invalid prefix length");
    }
  }
  return Status::Ok();
}

Status RequireAddressList(std::string_view field, std::string_view value) {
  std::string_view rest = value;
  while (true) {
    const size_t comma = rest.find(',');
    if (Status s = RequireAddressOrNetwork(field, wizard::TrimSpace(rest.substr(0, comma))); !s) {
      return FieldError(field, "\"" + std::string(value) + "\" is not a comma-separated list of addresses or networks");
    }
    if (comma == std::string_view::npos) return Status::Ok();
    rest.remove_prefix(comma + 1);
  }
}

Status RequireWireGuardKey(std::string_view field, std::string_view value) {
  const Result<std::string> bytes = Base64Decode(value);
  // Both tests are needed. 44 Base64 characters decode to 32 bytes only with a single "=" pad, and
  // text of another length could still decode to 32 bytes.
  if (value.size() != 44 || !bytes.ok() || bytes->size() != 32) {
    return FieldError(field, "is not a WireGuard key (44 characters of Base64)");
  }
  return Status::Ok();
}

IPNetwork ClientNetwork(std::string_view network, std::string_view netmask, std::string_view fallback) {
  // "10.8.0.0/24" in the network field is read as address and prefix.
  const std::string_view text = wizard::TrimSpace(network);
  const size_t slash = text.find('/');
  std::optional<int> written_prefix;
  if (slash != std::string_view::npos) {
    const std::string_view digits = wizard::TrimSpace(text.substr(slash + 1));
    // A written prefix is one or two digits, at most 32. Anything else after "/" is ignored rather
    // than refused.
    if (!digits.empty() && digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), IsDigit) &&
        std::stoi(std::string(digits)) <= 32) {
      written_prefix = std::stoi(std::string(digits));
    }
  }
  std::optional<uint32_t> address = ParseIPv4(wizard::TrimSpace(text.substr(0, slash)));
  if (!address) address = ParseIPv4(wizard::TrimSpace(fallback));
  if (!address) address = 0;
  const int prefix = MaskPrefix(netmask).value_or(written_prefix.value_or(24));
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return IPNetwork{IPv4Text(*address & mask), prefix};
}

}  // namespace brenlo::install::steps
