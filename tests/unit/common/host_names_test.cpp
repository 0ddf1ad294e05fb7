/*
 * Runs one table of texts through the three host-name and address predicates. Each row states
 * whether the text is a host name and whether it is an IP address. The cases cover label and total
 * length limits, a wildcard only as the first label, and characters that could break a path or a
 * certificate subject.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/host_names.h"

namespace brenlo {
namespace {

TEST(HostNames, NamesAndAddressesThatMayBecomePathsAndSubjects) {
  struct Case {
    std::string text;
    bool host;
    bool ip;
  };
  // 63 characters is the longest label accepted; the 64-character case is rejected.
  const std::string label63(63, 'a');
  // The two long rows total 253 characters (three 63-character labels, three dots and 61), which
  // is accepted, and 254, which is rejected. A bare "*", a trailing dot, a zone suffix and a
  // bracketed or prefixed address are all refused.
  const std::vector<Case> cases = {
      {"vpn.example.com", true, false},
      {"localhost", true, false},
      {"xn--e1afmkfd.xn--p1ai", true, false},
      {"a-b.example", true, false},
      {"*.example.com", true, false},
      {label63 + ".example", true, false},
      {std::string(64, 'a') + ".example", false, false},
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'), true, false},  // 253
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'), false, false},  // 254
      {"203.0.113.5", false, true},  // its last label is digits only: no host name
      {"2001:db8::1", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"10.0.0.256", false, false},
      {"", false, false},
      {"-lead.example", false, false},
      {"trail-.example", false, false},
      {"a..b", false, false},
      {"example.com.", false, false},
      {"a.*.example", false, false},
      {"*", false, false},
      {"under_score.example", false, false},
      {"bad name.example", false, false},
      {"x/../../etc", false, false},
      {"a.com,IP:1.2.3.4", false, false},
      {"имя.рф", false, false},
      {std::string("a\0b.example", 11), false, false},
      {"fe80::1%eth0", false, false},
      {"[2001:db8::1]", false, false},
      {"192.0.2.1/24", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIPAddress(c.text), c.ip) << c.text;
    // A text that is an IP address is never a host name, even though dotted digits look like
    // labels.
    EXPECT_EQ(IsHostName(c.text), c.host && !c.ip) << c.text;
    EXPECT_EQ(IsHostNameOrIP(c.text), c.host || c.ip) << c.text;
  }
}

}  // namespace
}  // namespace brenlo
