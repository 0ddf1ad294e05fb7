// The step helper functions of the templates and the subnet normalisation under them.
#include <gtest/gtest.h>

#include <cstdint>

#include "install/template/template.h"

namespace brenlo::install {
namespace {

using wizard::Json;

// Returns either the rendered text or the error message, so one table can hold both outcomes.
std::string RenderOne(const std::string& tmpl, const Json& data) {
  auto parsed = ParseTemplate("f", tmpl);
  if (!parsed.ok()) return parsed.error();
  auto out = parsed->Render(data);
  return out.ok() ? *out : out.error();
}

TEST(TemplateFunctions, Table) {
  struct Case {
    std::string tmpl;
    Json data;
    std::string want;
  };
  // xrayH3Port adds 2 and tuicPort adds 3, with 0 meaning 8443. Their ranges, 1-65533 and 1-65532,
  // keep the result at or below 65535, and INT64_MAX is refused rather than wrapped. dnshook maps
  // known provider names and returns '' otherwise, even for a differently cased name. join gives
  // '' for an empty list or null and writes numbers as text.
  const std::vector<Case> cases = {
      {"{{cidr .v | sh}}", {{"v", "10.8.0.5"}}, "'10.8.0.0/24'"},
      {"{{cidr .v | sh}}", {{"v", "10.66.0.1/16"}}, "'10.66.0.0/16'"},
      {"{{cidr .v | sh}}", {{"v", "  no address here "}}, "'no address here'"},
      {"{{cidr .v | sh}}", {{"v", ""}}, "''"},
      {"{{netip .v | sh}}", {{"v", "172.20.7.1/24"}}, "'172.20.7.0'"},
      {"{{netip .v | sh}}", {{"v", "fd00::1/64"}}, "'fd00::'"},
      {"{{netip .v | sh}}", {{"v", " bogus / 24"}}, "'bogus'"},
      {"{{netip .v | sh}}", {{"v", "bogus"}}, "'bogus'"},
      {"{{xrayH3Port .p}}", {{"p", 0}}, "8445"},
      {"{{xrayH3Port .p}}", {{"p", 8443}}, "8445"},
      {"{{xrayH3Port .p}}", {{"p", -1}}, "template render: f:1:3: xrayH3Port: port -1 is out of range (1-65533) (value of .p)"},
      {"{{xrayH3Port .p}}", {{"p", 65533}}, "65535"},
      {"{{xrayH3Port .p}}", {{"p", 65534}}, "template render: f:1:3: xrayH3Port: port 65534 is out of range (1-65533) (value of .p)"},
      {"{{tuicPort .p}}", {{"p", INT64_MAX}}, "template render: f:1:3: tuicPort: port 9223372036854775807 is out of range (1-65532) (value of .p)"},
      {"{{xrayH3Port .p}}", {{"p", 443}}, "445"},
      {"{{tuicPort .p}}", {{"p", 0}}, "8446"},
      {"{{tuicPort .p}}", {{"p", 8443}}, "8446"},
      {"{{tuicPort .p}}", {{"p", 443}}, "446"},
      {"{{.p | tuicPort}}", {{"p", 9000}}, "9003"},
      {"{{b64 .v}}", {{"v", ""}}, ""},
      {"{{b64 .v}}", {{"v", "user:pa ss$(x)"}}, "dXNlcjpwYSBzcyQoeCk="},
      {"{{b64 .v | sh}}", {{"v", "ab"}}, "'YWI='"},
      {"{{dnshook .v | sh}}", {{"v", "regru"}}, "'dns_regru'"},
      {"{{dnshook .v | sh}}", {{"v", "route53"}}, "'dns_aws'"},
      {"{{dnshook .v | sh}}", {{"v", "digitalocean"}}, "'dns_dgon'"},
      {"{{dnshook .v | sh}}", {{"v", "Cloudflare"}}, "''"},
      {"{{join \", \" .v | sh}}", {{"v", Json::array()}}, "''"},
      {"{{join \", \" .v | sh}}", {{"v", nullptr}}, "''"},
      {"{{join \"\" .v | sh}}", {{"v", {"a", "b"}}}, "'ab'"},
      {"{{join .s .v | sh}}", {{"s", "|"}, {"v", {"x", 7, "y"}}}, "'x|7|y'"},
      {"{{join 1 .v | sh}}", {{"v", {"x"}}}, "template render: f:1:3: join: expected a text argument, got integer (value of .v)"},
      {"{{cidr .v}}", {{"v", 5}}, "template render: f:1:3: cidr: expected a text argument, got integer (value of .v)"},
      {"{{tuicPort .p}}", {{"p", 1.5}}, "template render: f:1:3: tuicPort: expected an integer argument, got number (value of .p)"},
  };
  // In each error, column 3 is the function name right after "{{".
  for (const Case& c : cases) EXPECT_EQ(RenderOne(c.tmpl, c.data), c.want) << c.tmpl << " " << c.data.dump();
}

}  // namespace
}  // namespace brenlo::install
