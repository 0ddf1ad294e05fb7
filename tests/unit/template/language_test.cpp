// The template language: paths, conditions, loops, functions, trimming, and the
// errors of parsing and rendering.
#include <gtest/gtest.h>

#include "install/template/template.h"

namespace brenlo::install {
namespace {

using wizard::Json;

// Holds one value of each kind the engine treats differently: zero, the largest unsigned 64-bit
// integer, a negative, a fraction, both booleans, empty text, null, empty and full lists, a map
// whose keys are out of order, peers where one has an empty key and zero keepalive, and a nested
// map.
Json Data() {
  return Json::parse(R"({
    "name": "wg0", "port": 51820, "zero": 0, "big": 18446744073709551615, "neg": -3,
    "ratio": 1.5, "on": true, "off": false, "empty": "", "nothing": null,
    "list": ["a", "b", "c"], "nums": [1, 2], "none": [],
    "map": {"zeta": "z", "alpha": "a", "mid": "m"},
    "peers": [{"name": "p1", "key": "k1", "keepalive": 25},
              {"name": "p2", "key": "", "keepalive": 0}],
    "nested": {"inner": {"value": "deep", "n": 7}},
    "provider": "cloudflare", "net": "10.66.0.1/16"
  })");
}

// In RendersTable, want is the rendered text; in the error tables it is the full error message.
struct Case {
  std::string tmpl;
  std::string want;
};

TEST(TemplateLanguage, RendersTable) {
  // As the cases show, empty text, zero, an empty list and null count as false, while a map, 1.5
  // and -3 count as true. and/or yield the deciding value, so "{{or .off .zero}}" gives 0. Ranging
  // over a map goes by sorted key (alpha, mid, zeta). sh quotes "lit\"q" as 'lit'\"'q'.
  const std::vector<Case> cases = {
      {"plain text, no actions\n", "plain text, no actions\n"},
      {"{{.port}}", "51820"},
      {"{{.neg}} {{.big}} {{.ratio}}", "-3 18446744073709551615 1.5"},
      {"{{.on}}/{{.off}}", "true/false"},
      {"{{.name | sh}}", "'wg0'"},
      {"{{sh .name}}", "'wg0'"},
      {"{{.nested.inner.value | sh}} {{.nested.inner.n}}", "'deep' 7"},
      {"{{$.port}}", "51820"},
      {"{{42}} {{true}} {{\"lit\\\"q\" | sh}}", "42 true 'lit'\\\"'q'"},
      // conditions and truth
      {"{{if .on}}yes{{end}}", "yes"},
      {"{{if .off}}yes{{else}}no{{end}}", "no"},
      {"{{if .empty}}1{{else if .zero}}2{{else if .none}}3{{else if .nothing}}4{{else}}5{{end}}", "5"},
      {"{{if .off}}1{{else if .list}}2{{else}}3{{end}}", "2"},
      {"{{if .map}}m{{end}}{{if .ratio}}r{{end}}{{if .neg}}n{{end}}", "mrn"},
      {"{{if eq .name \"wg0\"}}same{{end}}", "same"},
      {"{{if eq .port 1 2 51820}}any{{end}}", "any"},
      {"{{if eq .zero 0}}z{{end}}{{if eq .big 18446744073709551615}}b{{end}}{{if eq .neg -3}}n{{end}}", "zbn"},
      {"{{if eq .ratio 1}}x{{else}}y{{end}}", "y"},
      {"{{if eq .nothing .nothing}}nulls{{end}}", "nulls"},
      {"{{if not .off}}not{{end}}", "not"},
      {"{{if and .on .port .name}}and{{end}}{{if and .on .empty}}x{{end}}", "and"},
      {"{{if or .off .empty .list}}or{{end}}{{if or .off .zero}}x{{end}}", "or"},
      {"{{and .on .port}} {{or .zero .port}} {{or .off .zero}}", "51820 51820 0"},
      {"{{if and (eq .name \"wg0\") (not (eq .port 1))}}both{{end}}", "both"},
      // and/or stop at the deciding value: the later missing field is never read
      {"{{if or .on .missing}}short{{end}}{{if and .off .missing}}x{{end}}", "short"},
      // loops
      {"{{range .list}}[{{. | sh}}]{{end}}", "['a']['b']['c']"},
      {"{{range $i, $e := .list}}{{$i}}={{$e | sh}} {{end}}", "0='a' 1='b' 2='c' "},
      {"{{range $e := .nums}}{{$e}},{{end}}", "1,2,"},
      {"{{range $k, $v := .map}}{{$k | sh}}:{{$v | sh}} {{end}}", "'alpha':'a' 'mid':'m' 'zeta':'z' "},
      {"{{range .map}}{{. | sh}}{{end}}", "'a''m''z'"},
      {"{{range .none}}x{{else}}empty{{end}}", "empty"},
      {"{{range .nothing}}x{{end}}done", "done"},
      {"{{range .peers}}{{if .key}}{{.name | sh}}:{{$.name | sh}}:{{.keepalive}} {{end}}{{end}}", "'p1':'wg0':25 "},
      {"{{range $p := .peers}}{{range $.list}}{{$p.name | sh}}{{. | sh}}{{end}};{{end}}",
       "'p1''a''p1''b''p1''c';'p2''a''p2''b''p2''c';"},
      // functions
      {"{{len .list}} {{len .map}} {{len .name}} {{len .nothing}} {{len .none}}", "3 3 3 0 0"},
      {"{{join \",\" .list | sh}} {{.list | join \"; \" | sh}}", "'a,b,c' 'a; b; c'"},
      {"{{join \"-\" .nums | sh}}", "'1-2'"},
      {"{{b64 .name}}", "d2cw"},
      {"{{dnshook .provider | sh}}", "'dns_cf'"},
      {"{{cidr .net | sh}} {{netip .net | sh}}", "'10.66.0.0/16' '10.66.0.0'"},
      {"{{xrayH3Port .port}} {{tuicPort .zero}}", "51822 8446"},
      {"{{if eq (len .list) 3}}three{{end}}", "three"},
      // trim markers and comments
      {"a  \n  {{- .port -}}  \n  b", "a51820b"},
      {"a {{- /* note */ -}} b", "ab"},
      {"x{{/* a comment with }} inside */}}y", "xy"},
      {"{{- if .on }}\nline\n{{- end }}\n", "\nline\n"},
      {"{{ .port }}|{{.port}}", "51820|51820"},
  };
  // Every case renders against the same data.
  const Json data = Data();
  for (const Case& c : cases) {
    auto parsed = ParseTemplate("t", c.tmpl);
    // Stops at the first case that fails to parse and prints its template and error, because the
    // later checks would be meaningless.
    ASSERT_TRUE(parsed.ok()) << c.tmpl << "\n" << parsed.error();
    auto out = parsed->Render(data);
    ASSERT_TRUE(out.ok()) << c.tmpl << "\n" << out.error();
    EXPECT_EQ(*out, c.want) << c.tmpl;
  }
}

// Positions are name:line:column, both counting from 1. A block with no end is reported where it
// opens, as in "ok\n  {{if .a}}x" at 2:3.
TEST(TemplateLanguage, ParseErrorsCarryLineAndColumn) {
  // The number limits follow 64-bit integers: 99999999999999999999 is above the largest unsigned
  // value, and -9223372036854775809 is below the smallest signed one. "{{.a | sh .b}}" is reported
  // at column 8, where sh stands.
  const std::vector<Case> cases = {
      {"{{.a", "template parse: t:1:1: unclosed action"},
      {"ok\n  {{if .a}}x", "template parse: t:2:3: {{if}} without {{end}}"},
      {"{{end}}", "template parse: t:1:1: unexpected {{end}}"},
      {"{{else}}", "template parse: t:1:1: unexpected {{else}}"},
      {"{{if .a}}{{else}}{{else}}{{end}}", "template parse: t:1:18: {{else}} after {{else}}"},
      {"{{range .a}}x", "template parse: t:1:1: {{range}} without {{end}}"},
      {"{{range .a}}{{else if .b}}{{end}}", "template parse: t:1:13: {{else if}} inside {{range}}"},
      {"\n{{frob .a}}", "template parse: t:2:3: function \"frob\" not defined"},
      {"{{$x}}", "template parse: t:1:3: undefined variable $x"},
      {"{{range $v := .a}}{{end}}{{$v}}", "template parse: t:1:28: undefined variable $v"},
      {"{{.a .b}}", "template parse: t:1:6: a value cannot take arguments"},
      {"{{.a | .b}}", "template parse: t:1:8: only a function can receive a piped value"},
      {"{{eq .a}}", "template parse: t:1:3: wrong number of arguments for eq: 1"},
      {"{{sh .a .b}}", "template parse: t:1:3: wrong number of arguments for sh: 2"},
      {"{{.a | sh .b}}", "template parse: t:1:8: wrong number of arguments for sh: 2"},
      {"{{sh (eq .a .b}}", "template parse: t:1:15: expected )"},
      {"{{}}", "template parse: t:1:3: missing value"},
      {"{{\"abc}}", "template parse: t:1:3: unterminated quoted string"},
      {"{{\"a\\qb\"}}", "template parse: t:1:5: unknown escape sequence in quoted string"},
      {"{{.a..b}}", "template parse: t:1:3: bad field path .a..b"},
      {"{{12ab}}", "template parse: t:1:3: bad number syntax"},
      {"{{99999999999999999999}}", "template parse: t:1:3: number out of range: 99999999999999999999"},
      {"{{-9223372036854775809}}", "template parse: t:1:3: number out of range: -9223372036854775809"},
      {"{{.a & .b}}", "template parse: t:1:6: unexpected character '&' in action"},
      {"{{sh if}}", "template parse: t:1:6: unexpected keyword if"},
      {"{{not sh}}", "template parse: t:1:7: function sh used as an argument: put it in parentheses"},
      {"{{/* open", "template parse: t:1:1: unclosed comment"},
      {"{{/* c */ .a}}", "template parse: t:1:1: comment ends without closing delimiter"},
      {"{{range $a.b := .x}}{{end}}", "template parse: t:1:9: range can declare only plain variables like $k"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseTemplate("t", c.tmpl);
    // Every case must fail to parse; one that parses stops the test.
    ASSERT_FALSE(parsed.ok()) << c.tmpl;
    EXPECT_EQ(parsed.error(), c.want) << c.tmpl;
  }
}

// Each level of nesting is a level of recursion in parsing, rendering and freeing:
// a hostile depth is refused before the stack runs out (found by the fuzzer with
// some thousand parentheses).
TEST(TemplateLanguage, NestingDepthIsBounded) {
  auto repeat = [](std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
  };
  // Column 507 is 6 characters of "{{not ", plus 100 five-character "(not " pieces, plus 1. That
  // is where the 101st "(not " starts, so the parser stops at the first level past the limit.
  const std::string deep_parens = "{{not " + repeat("(not ", 5000) + ".a" + repeat(")", 5000) + "}}";
  auto parens = ParseTemplate("t", deep_parens);
  ASSERT_FALSE(parens.ok());
  EXPECT_EQ(parens.error(), "template parse: t:1:507: nested more than 100 levels deep");
  // Each "{{if .a}}" is 9 characters, so column 901 is the start of the 101st block.
  auto blocks = ParseTemplate("t", repeat("{{if .a}}", 5000) + "x" + repeat("{{end}}", 5000));
  ASSERT_FALSE(blocks.ok());
  EXPECT_EQ(blocks.error(), "template parse: t:1:901: nested more than 100 levels deep");
  // Only the refusal is checked here, not its message.
  auto ranges = ParseTemplate("t", repeat("{{range .a}}", 101) + repeat("{{end}}", 101));
  ASSERT_FALSE(ranges.ok());

  // A hundred levels, blocks and parentheses together, still parse and render.
  auto fine = ParseTemplate("t", repeat("{{if true}}", 50) + "{{not " + repeat("(not ", 50) + "true" +
                                     repeat(")", 50) + "}}" + repeat("{{end}}", 50));
  ASSERT_TRUE(fine.ok()) << fine.error();
  // Nothing in the template reads a field, so an empty object is enough.
  auto out = fine->Render(wizard::Json::object());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "false");  // 51 times "not" of true
}

// The column marks the failing part. A field error points at the path, as in "{{.missing | sh}}"
// at 3. A refused insertion points at its action, as in "{{range .list}}{{.}}{{end}}" at 16. A
// function error points at the function, as in "{{.map | sh}}" at 10.
TEST(TemplateLanguage, RenderErrorsCarryLineAndColumn) {
  // Text made by join or cidr needs an encoder just like a plain text field.
  const std::vector<Case> cases = {
      {"{{.name}}", "template render: t:1:1: text value needs an encoder (sh, json, yaml, fwrule, fwconf, line)"},
      {"x\n {{join \",\" .list}}", "template render: t:2:2: text value needs an encoder (sh, json, yaml, fwrule, fwconf, line)"},
      {"{{cidr .net}}", "template render: t:1:1: text value needs an encoder (sh, json, yaml, fwrule, fwconf, line)"},
      {"{{range .list}}{{.}}{{end}}", "template render: t:1:16: text value needs an encoder (sh, json, yaml, fwrule, fwconf, line)"},
      {"{{.nothing}}", "template render: t:1:1: no value to insert (null)"},
      {"{{.list}}", "template render: t:1:1: a list cannot be inserted; range over it or use json"},
      {"{{.map}}", "template render: t:1:1: a map cannot be inserted; range over it or use json"},
      {"{{.missing | sh}}", "template render: t:1:3: no field \"missing\" in ."},
      {"{{if .nested.absent}}{{end}}", "template render: t:1:6: no field \"absent\" in .nested"},
      {"{{.name.sub | sh}}", "template render: t:1:3: cannot take field \"sub\" of a text (.name)"},
      {"{{range .peers}}{{$.peers.x}}{{end}}", "template render: t:1:19: cannot take field \"x\" of a list ($.peers)"},
      {"{{range .name}}{{end}}", "template render: t:1:1: range cannot iterate over a text"},
      {"{{if eq .name 1}}{{end}}", "template render: t:1:6: eq: incompatible types for comparison: text and integer (value of .name)"},
      {"{{if eq .list .list}}{{end}}", "template render: t:1:6: eq: lists and maps cannot be compared (value of .list)"},
      {"{{len .port}}", "template render: t:1:3: len: cannot take the length of a integer (value of .port)"},
      {"{{join \",\" .name | sh}}", "template render: t:1:3: join: expected a list, got text (value of .name)"},
      {"{{join \",\" .peers | sh}}", "template render: t:1:3: join: list item is a map, not a text (value of .peers)"},
      {"{{xrayH3Port .name}}", "template render: t:1:3: xrayH3Port: expected an integer argument, got text (value of .name)"},
      {"{{b64 .port}}", "template render: t:1:3: b64: expected a text argument, got integer (value of .port)"},
      {"{{.map | sh}}", "template render: t:1:10: sh: expected a text, number or boolean, got map (value of .map)"},
  };
  const Json data = Data();
  for (const Case& c : cases) {
    auto parsed = ParseTemplate("t", c.tmpl);
    ASSERT_TRUE(parsed.ok()) << c.tmpl << "\n" << parsed.error();
    auto out = parsed->Render(data);
    // The message, and so *out, is evaluated only when the assertion fails, that is when out holds
    // a rendered script.
    ASSERT_FALSE(out.ok()) << c.tmpl << " rendered " << *out;
    EXPECT_EQ(out.error(), c.want) << c.tmpl;
  }
}

// One parse serves two renders with different data; the second output shows the first render's
// data is not kept. name() returns the name given to ParseTemplate.
TEST(TemplateLanguage, ParsedTemplateRendersManyTimes) {
  auto parsed = ParseTemplate("t", "{{.a}}");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed->Render(Json{{"a", 1}}), "1");
  EXPECT_EQ(*parsed->Render(Json{{"a", 2}}), "2");
  EXPECT_EQ(parsed->name(), "t");
}

TEST(TemplateLanguage, RenderNamedLooksUpByName) {
  // The entry "bad" does not parse, yet "one" still renders, so each lookup parses only the
  // template it names.
  const FileTree tree({{"one", "{{.x}}"}, {"bad", "{{if .a .b}}"}});
  EXPECT_EQ(*RenderNamed(tree, "one", Json{{"x", 5}}), "5");
  EXPECT_EQ(RenderNamed(tree, "two", Json{}).error(), "template parse: no template named two");
  EXPECT_EQ(RenderNamed(tree, "bad", Json{}).error(), "template parse: bad:1:9: a value cannot take arguments");
  // The step templates embedded in the library are found by their names.
  EXPECT_EQ(RenderNamed("no_such_step", Json{}).error(), "template parse: no template named no_such_step");
  // rfind with position 0 is a starts-with check. The embedded template "wireguard" is found and
  // parses, and it fails only at render time with empty data; the rest of the message is left
  // open.
  EXPECT_EQ(RenderNamed("wireguard", Json{}).error().rfind("template render: wireguard:", 0), 0u);
}

}  // namespace
}  // namespace brenlo::install
