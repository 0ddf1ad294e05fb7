// The node's public address and WAN interface, from its routing table and, behind
// NAT, from an address-echo service.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/host_names.h"
#include "common/subprocess.h"
#include "generate/detect.h"
#include "wizard/text.h"

namespace brenlo::generate {
namespace {

// Route listings and the echo service's answer are short; more is not kept.
constexpr size_t kOutputLimit = 64 * 1024;

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  for (size_t pos = text.find_first_not_of(kSpace); pos != std::string_view::npos;
       pos = text.find_first_not_of(kSpace, pos)) {
    const size_t end = std::min(text.find_first_of(kSpace, pos), text.size());
    fields.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// Addresses that are not the public address of the node: the private ranges of
// RFC 1918, the shared carrier-grade NAT range and link-local addresses.
bool IsNATAddress(const std::string& text) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  const std::uint32_t ip = ntohl(addr.s_addr);
  struct Range {
    std::uint32_t network;
    int prefix;
  };
  constexpr std::array<Range, 5> kRanges = {{{0x0A000000, 8},     // 10.0.0.0/8
                                             {0xAC100000, 12},    // 172.16.0.0/12
                                             {0xC0A80000, 16},    // 192.168.0.0/16
                                             {0x64400000, 10},    // 100.64.0.0/10
                                             {0xA9FE0000, 16}}};  // 169.254.0.0/16
  for (const Range& range : kRanges) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((ip & mask) == range.network) return true;
  }
  return false;
}

// The first "src" field of the route towards a public address that is an address.
std::optional<std::string> RouteSource(const DetectTools& tools) {
  Collected route = RunCollect({tools.ip, "-4", "route", "get", tools.route_probe}, {.err = Stream::kNull},
                               kOutputLimit);
  if (!route.status) return std::nullopt;
  const std::vector<std::string_view> fields = Fields(route.out);
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i] != "src") continue;
    std::string candidate(wizard::TrimSpace(fields[i + 1]));
    if (IsIPAddress(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::string> AskEchoService(const DetectTools& tools) {
  Collected answer = RunCollect({tools.curl, "-4", "-s", "--max-time", "5", "https://" + tools.echo_host},
                                {.err = Stream::kNull}, kOutputLimit);
  if (!answer.status) return Error{"cannot detect public IP"};
  std::string trimmed(wizard::TrimSpace(answer.out));
  if (IsIPAddress(trimmed)) return trimmed;
  return Error{"invalid IP from " + tools.echo_host + ": " + trimmed};
}

}  // namespace

Result<std::string> DetectPublicIP(const DetectTools& tools) {
  const std::optional<std::string> source = RouteSource(tools);
  if (source && !IsNATAddress(*source)) return *source;
  Result<std::string> echoed = AskEchoService(tools);
  if (!echoed && source) return *source;  // behind NAT and offline: the best we know
  return echoed;
}

Result<std::string> DetectWANIface(const DetectTools& tools) {
  Collected route = RunCollect({tools.ip, "-4", "route", "show", "default"}, {.err = Stream::kNull}, kOutputLimit);
  if (!route.status) return route.status.AsError();
  const std::vector<std::string_view> fields = Fields(route.out);
  const auto dev = std::find(fields.begin(), fields.end(), "dev");
  if (dev == fields.end() || dev + 1 == fields.end()) return Error{"cannot detect WAN interface"};
  return std::string(wizard::TrimSpace(*(dev + 1)));
}

}  // namespace brenlo::generate
