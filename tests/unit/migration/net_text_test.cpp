#include <gtest/gtest.h>

#include "install/net_text.h"

namespace brenlo::install {
namespace {

TEST(NormSubnet, Table) {
  struct Case {
    std::string text;
    int default_prefix;
    std::optional<std::string> want;  // "address/prefix", or none
  };
  const std::vector<Case> cases = {
      {"10.8.0.77/24", 24, "10.8.0.0/24"},
      {"10.8.0.77", 24, "10.8.0.0/24"},
      {"  10.1.2.3 / 16  ", 24, "10.1.0.0/16"},
      {"10.1.2.3/40", 24, "10.1.2.0/24"},   // beyond the address width
      {"10.1.2.3/0", 24, "10.1.2.0/24"},    // below one
      {"10.1.2.3/-8", 24, "10.1.2.0/24"},   // a negative number is still a number
      {"10.1.2.3/+16", 24, "10.1.0.0/16"},  // an explicit plus sign
      {"10.1.2.3/abc", 24, "10.1.2.0/24"},  // not a number
      {"10.1.2.3/", 24, "10.1.2.0/24"},
      {"10.1.2.3/16/99", 24, "10.1.0.0/16"},  // a second slash ends the prefix
      {"10.1.2.3/32", 24, "10.1.2.3/32"},
      {"10.1.2.3", 8, "10.0.0.0/8"},
      {"fd00::1/64", 24, "fd00::/64"},
      {"fd00::1", 24, "fd00::/24"},
      {"fd00::1/128", 24, "fd00::1/128"},
      {"FD00:0:0:0:1:0:0:5/112", 24, "fd00::1:0:0:0/112"},
      {"2001:db8:0:1:1:1:1:1/128", 24, "2001:db8:0:1:1:1:1:1/128"},  // a single zero group stays
      {"1:0:0:2:0:0:0:3/128", 24, "1:0:0:2::3/128"},                  // the longer zero run is shortened
      {"1:0:0:2:3:0:0:4/128", 24, "1::2:3:0:0:4/128"},                // the first of equal runs
      {"::/0", 24, "::/24"},
      {"::ffff:10.1.2.3/16", 24, "10.1.0.0/16"},  // a mapped address is IPv4
      {"::ffff:10.1.2.3/120", 24, "10.1.2.0/24"},  // and has the IPv4 width
      {"", 24, std::nullopt},
      {"   ", 24, std::nullopt},
      {"not an address", 24, std::nullopt},
      {"10.1.2/24", 24, std::nullopt},
      {"10.1.2.300", 24, std::nullopt},
      {"/24", 24, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = normSubnet(c.text, c.default_prefix);
    EXPECT_EQ(got ? std::optional(got->String()) : std::nullopt, c.want) << "text: '" << c.text << "'";
  }
}

TEST(NormSubnet, GivesAddressAndPrefixSeparately) {
  const auto got = normSubnet("172.20.7.1/24", 24);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->address, "172.20.7.0");
  EXPECT_EQ(got->prefix, 24);
}

TEST(SplitList, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"alpha, beta;;gamma\n delta", {"alpha", "beta", "gamma", "delta"}},
      {"a\tb c,d;e\nf", {"a", "b", "c", "d", "e", "f"}},
      {" ,; \n\t", {}},
      {"", {}},
      {"10.0.0.1\r\n10.0.0.2", {"10.0.0.1", "10.0.0.2"}},  // a carriage return is trimmed away
      {"b,a,b", {"b", "a", "b"}},                          // order and repeats are kept
  };
  for (const auto& c : cases) EXPECT_EQ(splitList(c.text), c.want) << "text: '" << c.text << "'";
}

TEST(HostOnly, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[fd00::2]:7443", "fd00::2"},
      {"10.0.0.2:9000", "10.0.0.2"},
      {"  node.example.com:7443 ", "node.example.com"},
      {"10.0.0.2", "10.0.0.2"},
      {" fd00::2 ", "fd00::2"},       // too many colons: not host and port
      {"[fd00::2]", "[fd00::2]"},     // brackets without a port
      {"host:", "host"},              // an empty port still splits
      {"a[b]:1", "a[b]:1"},           // stray brackets do not split
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hostOnly(text), want) << "text: '" << text << "'";
}

TEST(AddrWithPort, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.0.0.2", "10.0.0.2:7443"},
      {"10.0.0.2:9000", "10.0.0.2:9000"},
      {"fd00::2", "[fd00::2]:7443"},
      {"[fd00::2]:9000", "[fd00::2]:9000"},
      {" node.example.com ", "node.example.com:7443"},
      {"", ""},
      {" \t", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(addrWithPort(text), want) << "text: '" << text << "'";
}

}  // namespace
}  // namespace brenlo::install
