// Normalising a text to an IP network (address masked to its prefix).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenlo::install {

struct Subnet {
  std::string address;  // the network address, IPv4 dotted or IPv6 compressed form
  int prefix = 0;

  std::string Cidr() const { return address + "/" + std::to_string(prefix); }
};

// Trims the text; "ADDR" or "ADDR/PREFIX" (blanks around either part allowed). A
// prefix that is not a decimal integer, or is outside 1..width (32 or 128), is
// replaced by `default_prefix`. An IPv4-mapped IPv6 address counts as IPv4. Returns
// nothing for an empty text or an address that does not parse.
std::optional<Subnet> NormSubnet(std::string_view text, int default_prefix);

}  // namespace brenlo::install
