// The encoders, checked by reading their output back with the program that reads it
// in real use: bash for shell words and firewall.conf, a JSON parser, a YAML parser.
// Every script runs in a private temporary folder; the adversarial values try to
// create a file there ("pwned"), which must never appear.
#include <gtest/gtest.h>

#include "bash_helpers.h"
#include "install/template/template.h"

namespace brenlo::install {
namespace {

using testing::Bash;
using testing::RunIn;
using testing::TempDir;
using wizard::Json;

// Every byte value from 1 to 255, including the bytes 0x80 to 0xFF, which alone are not valid
// UTF-8. The JSON encoder therefore refuses this text, while the shell encoders must carry it.
std::string AllBytesButNul() {
  std::string s;
  for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// Values that try to break out of every kind of quoting, and text that is merely odd.
std::vector<std::string> Adversarial() {
  // These include the empty text, the here-document terminator EOF, CR, escape and DEL controls,
  // and Unicode line and paragraph separators.
  return {
      "plain",
      "",
      "two words",
      "it's",
      "\"double\"",
      "$(touch pwned)",
      "`touch pwned`",
      "${HOME}$PATH",
      "; touch pwned; #",
      "' ; touch pwned ; '",
      "\" ; touch pwned ; \"",
      "'\"'\"$(touch pwned)\"'\"'",
      "\\",
      "back\\slash\\\"",
      "line1\nline2",
      "trailing newline\n",
      "\nEOF\ntouch pwned\nEOF\n",
      "EOF",
      "cr\r\nlf",
      "tab\there",
      "-n",
      "*",
      "~root",
      "!!",
      "{a,b}",
      "a=b c=d",
      "\x1b[31mred\x1b[0m",
      "\x7f\x01\x02",
      "Привет, мир — ünïcödé ✓ 🙂",
      "\u2028\u2029\u0085\ufeff",
  };
}

// On a parse or render failure this records a test failure and returns "". The caller then goes on
// with an empty script.
std::string Render(const std::string& tmpl, const Json& data) {
  auto parsed = ParseTemplate("t", tmpl);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  if (!parsed.ok()) return {};
  auto out = parsed->Render(data);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : std::string();
}

// bash -n only parses the script. check.sh is removed afterwards so that a later dir.Count() sees
// only files the script itself made.
void ExpectSyntaxOk(const TempDir& dir, const std::string& script) {
  dir.Write("check.sh", script);
  const auto checked = RunIn(dir.path(), {"bash", "-n", "check.sh"});
  EXPECT_TRUE(checked.ok) << checked.err << "\n" << script;
  std::filesystem::remove(dir.File("check.sh"));
}

// A count of 0 means no "pwned" file was created. The only newline in the script must be the
// template's trailing one, so values holding line breaks have to be encoded without a raw break.
TEST(ShellEncoder, BashReadsBackTheExactBytes) {
  auto values = Adversarial();
  values.push_back(AllBytesButNul());
  for (const std::string& value : values) {
    TempDir dir;
    const std::string script = Render("printf '%s' {{.v | sh}}\n", Json{{"v", value}});
    ExpectSyntaxOk(dir, script);
    const auto run = Bash(dir.path(), script);
    ASSERT_TRUE(run.ok) << run.status << " " << run.err << "\n" << script;
    EXPECT_EQ(run.out, value) << script;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.Count(), 0u) << "the value ran a command: " << script;
    EXPECT_EQ(script.find('\n'), script.size() - 1) << "a shell word must stay on its line";
  }
}

// The same word is used as an assignment, as array elements, next to double-quoted text, and
// inside an unquoted here-document, where bash would still run any substitution. The expected
// output is $v, then "<v>", then the second array element, each followed by '|'.
TEST(ShellEncoder, WorksInAssignmentsConcatenationAndHereDocuments) {
  auto values = Adversarial();
  values.push_back(AllBytesButNul());
  for (const std::string& value : values) {
    TempDir dir;
    const std::string script = Render(
        "v={{.v | sh}}\n"
        "a=({{.v | sh}} {{.v | sh}})\n"
        "printf '%s|' \"$v\" \"<\"{{.v | sh}}\">\"\n"
        "printf '%s|' \"${a[1]}\"\n"
        "cat >/dev/null <<EOF\n{{.v | sh}}\nEOF\n",
        Json{{"v", value}});
    ExpectSyntaxOk(dir, script);
    const auto run = Bash(dir.path(), script);
    ASSERT_TRUE(run.ok) << run.status << " " << run.err << "\n" << script;
    EXPECT_EQ(run.out, value + "|<" + value + ">|" + value + "|") << script;
    EXPECT_EQ(dir.Count(), 0u) << "the value ran a command: " << script;
  }
}

// Plain text is single-quoted, and an apostrophe becomes '\''. A '$' and a newline are written
// outside the quotes as \$ and $'\x0a'. Backslash, double quote and backtick are backslash-escaped
// with no quotes at all. Numbers and booleans become quoted text, for example 8443 becomes '8443'.
TEST(ShellEncoder, Table) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {"abc", "'abc'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"$x", "\\$'x'"},
      {"a\nb", "'a'$'\\x0a''b'"},
      {"\\\"`", "\\\\\\\"\\`"},
      {8443, "'8443'"},
      {true, "'true'"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(*EncodeShellWord(value), want) << value.dump();
  // A NUL byte is refused because a shell word cannot hold one. Null and lists are refused with
  // their type named.
  EXPECT_EQ(EncodeShellWord(std::string("a\0b", 3)).error(), "sh: text holds a NUL byte, which a shell word cannot hold");
  EXPECT_EQ(EncodeShellWord(nullptr).error(), "sh: expected a text, number or boolean, got null");
  EXPECT_EQ(EncodeShellWord(Json::array()).error(), "sh: expected a text, number or boolean, got list");
}

// The same value written through a quoted and an unquoted here-document, parsed.
TEST(JsonEncoder, ParsersReadBackTheValueFromBothHereDocumentForms) {
  // Unlike the shell encoder, JSON can carry a NUL byte, so a text holding one is added here.
  auto values = Adversarial();
  values.push_back(std::string("nul\0inside", 10));
  for (const std::string& value : values) {
    TempDir dir;
    const std::string script = Render(
        "cat > quoted.json <<'EOF'\n{\"v\": {{.v | json}}}\nEOF\n"
        "cat > plain.json <<EOF\n{\"v\": {{.v | json}}}\nEOF\n",
        Json{{"v", value}});
    ExpectSyntaxOk(dir, script);
    const auto run = Bash(dir.path(), script);
    ASSERT_TRUE(run.ok) << run.status << " " << run.err;
    for (const char* file : {"quoted.json", "plain.json"}) {
      const Json back = Json::parse(dir.Read(file));
      EXPECT_EQ(back.at("v"), Json(value)) << file << ": " << dir.Read(file);
    }
    // Exactly two files means only quoted.json and plain.json exist.
    EXPECT_EQ(dir.Count(), 2u) << "the value ran a command: " << script;
  }
}

TEST(JsonEncoder, WritesWholeValuesAndRefusesInvalidUtf8) {
  // The keys and values hold $, backticks and an apostrophe. The output must hold none of $ ` ' or
  // a newline, so an unquoted here-document passes it through unchanged.
  const Json structured = Json::parse(R"({"b": [1, -2, 1.5, "x'y"], "a": {"n": null, "t": true}, "$k": "`v`"})");
  const std::string out = *EncodeJsonValue(structured);
  EXPECT_EQ(Json::parse(out), structured);
  EXPECT_EQ(out.find_first_of("$`'\n"), std::string::npos) << out;
  EXPECT_EQ(*EncodeJsonValue("a\"b\\c"), "\"a\\\"b\\u005cc\"");
  EXPECT_EQ(*EncodeJsonValue(51820), "51820");
  // The refused forms are lone high bytes, a lead byte followed by a non-continuation byte, an
  // encoded surrogate, and an overlong encoding.
  EXPECT_EQ(EncodeJsonValue(AllBytesButNul()).error(), "json: text is not valid UTF-8");
  EXPECT_EQ(EncodeJsonValue(Json{{"k", "\xc3\x28"}}).error(), "json: text is not valid UTF-8");
  EXPECT_EQ(EncodeJsonValue("\xed\xa0\x80").error(), "json: text is not valid UTF-8");  // a surrogate
  EXPECT_EQ(EncodeJsonValue("\xc0\xaf").error(), "json: text is not valid UTF-8");      // overlong
}

// All values in one document (a list), so that the parser starts only twice.
TEST(YamlEncoder, YamlParserReadsBackTheValues) {
  auto values = Adversarial();
  values.push_back(std::string("nul\0inside", 10));
  TempDir dir;
  // out.yaml is written through a quoted here-document and plain.yaml through an unquoted one. The
  // number and boolean are checked only in out.yaml.
  const std::string script = Render(
      "cat > out.yaml <<'EOF'\nn: {{.n | yaml}}\nb: {{.b | yaml}}\nv:\n{{range .v}}  - {{. | yaml}}\n{{end}}EOF\n"
      "cat > plain.yaml <<EOF\nv:\n{{range .v}}  - {{. | yaml}}\n{{end}}EOF\n",
      Json{{"v", values}, {"n", 443}, {"b", true}});
  ExpectSyntaxOk(dir, script);
  const auto run = Bash(dir.path(), script);
  ASSERT_TRUE(run.ok) << run.status << " " << run.err;
  EXPECT_EQ(dir.Count(), 2u) << "a value ran a command: " << script;
  for (const char* file : {"out.yaml", "plain.yaml"}) {
    const auto read = RunIn(dir.path(), {"python3", "-c",
                                         "import json, sys, yaml\n"
                                         "doc = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
                                         "sys.stdout.write(json.dumps(doc))\n",
                                         file});
    ASSERT_TRUE(read.ok) << read.err << dir.Read(file);
    const Json back = Json::parse(read.out);
    ASSERT_EQ(back.at("v").size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(back.at("v")[i], Json(values[i])) << dir.Read(file);
    if (std::string(file) == "out.yaml") {
      EXPECT_EQ(back.at("n"), Json(443));
      EXPECT_EQ(back.at("b"), Json(true));
    }
  }
}

TEST(YamlEncoder, RefusesWhatAScalarCannotHold) {
  EXPECT_EQ(EncodeYamlScalar("\xff").error(), "yaml: text is not valid UTF-8");
  EXPECT_EQ(EncodeYamlScalar(Json::array()).error(), "yaml: expected a text, number or boolean, got list");
  // Inside a double-quoted YAML scalar, ' becomes \x27 and $ becomes \x24, so neither shell
  // quoting nor expansion can alter the text.
  EXPECT_EQ(*EncodeYamlScalar("a'b$c"), "\"a\\x27b\\x24c\"");
}

// True for C0 controls other than tab, and for DEL. Bytes from 0x80 up do not count.
bool HasControl(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
  }
  return false;
}

// Values with control characters must be refused. All others, plus every byte that is not a
// control, must come back unchanged after bash sources the file. This holds both for a plain
// variable and for an array element, and the array length must stay 2. The file count of 1 means
// only firewall.conf exists.
TEST(FirewallConfEncoder, SourcingTheFileYieldsTheValue) {
  std::string binary;
  for (char c : AllBytesButNul()) {
    if (!HasControl(std::string(1, c))) binary += c;
  }
  std::vector<std::string> values;
  for (const auto& v : Adversarial()) {
    if (!HasControl(v)) values.push_back(v);
    else EXPECT_FALSE(EncodeFirewallConfValue(v).ok()) << v;
  }
  values.push_back(binary);
  for (const std::string& value : values) {
    TempDir dir;
    const std::string script = Render(
        "cat > firewall.conf <<'EOF'\nWAN_IF={{.v | fwconf}}\nALLOWED_IPS=({{range .list}}{{. | fwconf}} {{end}})\nEOF\n"
        "source ./firewall.conf\nprintf '%s|%s|%s' \"$WAN_IF\" \"${ALLOWED_IPS[0]}\" \"${#ALLOWED_IPS[@]}\"\n",
        Json{{"v", value}, {"list", {value, "10.0.0.0/8"}}});
    ExpectSyntaxOk(dir, script);
    const auto run = Bash(dir.path(), script);
    ASSERT_TRUE(run.ok) << run.status << " " << run.err << "\n" << dir.Read("firewall.conf");
    EXPECT_EQ(run.out, value + "|" + value + "|2") << dir.Read("firewall.conf");
    EXPECT_EQ(dir.Count(), 1u) << "the value ran a command: " << script;
  }
}

TEST(FirewallConfEncoder, Table) {
  // The value is double-quoted, and backslash, ", $ and ` are backslash-escaped while ' stays as
  // is. Numbers and booleans become quoted text.
  EXPECT_EQ(*EncodeFirewallConfValue("a\\b\"c$d`e'f"), "\"a\\\\b\\\"c\\$d\\`e'f\"");
  EXPECT_EQ(*EncodeFirewallConfValue(8443), "\"8443\"");
  EXPECT_EQ(*EncodeFirewallConfValue(false), "\"false\"");
  for (const char* bad : {"a\nb", "a\rb", "\x01", "\x7f", "\x1b[0m"}) {
    EXPECT_EQ(EncodeFirewallConfValue(bad).error(),
              "fwconf: text holds a line break or control character, which firewall.conf cannot hold");
  }
  EXPECT_FALSE(EncodeFirewallConfValue(std::string("a\0b", 3)).ok());
}

// Letters, digits, '.', '/', ',', '_' and the empty text pass through unchanged. A colon is
// refused, so IPv6 addresses such as fd00::1 are refused too, and so are spaces, '#', '$', ';',
// quotes, line breaks and "-1".
TEST(ForwardRuleEncoder, AcceptsOnlyFieldCharacters) {
  const std::vector<std::pair<Json, std::string>> good = {
      {"WAN_IP", "WAN_IP"}, {"10.0.0.5", "10.0.0.5"}, {"10.0.0.0/8,office_1", "10.0.0.0/8,office_1"},
      {"ALL", "ALL"},       {8443, "8443"},           {"", ""},
  };
  for (const auto& [value, want] : good) EXPECT_EQ(*EncodeForwardRuleField(value), want) << value.dump();
  for (const char* bad : {"a:b", "a b", "#x", "$x", "a\nb", "fd00::1", "x;y", "-1", "'q'"}) {
    EXPECT_EQ(EncodeForwardRuleField(bad).error(),
              "fwrule: text holds a character that a forward.rules field cannot hold")
        << bad;
  }
}

// Unlike the shell encoders, this one leaves quotes, $, backticks, backslash and tab untouched. It
// refuses only line breaks and control characters.
TEST(LineEncoder, KeepsTextOnOneLine) {
  const std::string odd = "Иван's \"phone\" $(x) `y` \\ #z\ttab";
  EXPECT_EQ(*EncodeConfigLine(odd), odd);
  EXPECT_EQ(*EncodeConfigLine(1200), "1200");
  for (const char* bad : {"a\nb", "a\rb", "\x1b[0m", "\x7f"}) {
    EXPECT_EQ(EncodeConfigLine(bad).error(),
              "line: text holds a line break or control character, which one line cannot hold")
        << bad;
  }
}

TEST(Encoders, EncoderErrorsFailTheRenderWithThePosition) {
  auto parsed = ParseTemplate("conf", "cat > f <<'EOF'\nWAN_IF={{.v | fwconf}}\nEOF\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->Render(Json{{"v", "a\nb"}}).error(),
            "template render: conf:2:15: fwconf: text holds a line break or control character, which firewall.conf cannot "
            "hold (value of .v)");
}

}  // namespace
}  // namespace brenlo::install
