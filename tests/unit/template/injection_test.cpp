// Attacks on the step-script templates: values that try to end a here-document
// early, templates whose quotes, comments or arithmetic an insertion could be misread
// in, and insertions inside the template's own quotes. Each attack either is refused
// (at parse or render time, naming the value) or renders a script that, run by bash,
// never calls the canary command.
#include <gtest/gtest.h>

#include "bash_helpers.h"
#include "install/template/template.h"

namespace brenlo::install {
namespace {

using testing::ScriptCallsCanary;
using wizard::Json;

struct Attack {
  std::string name;
  std::string tmpl;
  Json data;
  std::string refusal;  // the error, or "" when the script renders (and must stay inert)
};

std::string RenderOrError(const std::string& tmpl, const Json& data, std::string* script) {
  auto parsed = ParseTemplate("t", tmpl);
  if (!parsed.ok()) return parsed.error();
  auto out = parsed->Render(data);
  if (!out.ok()) return out.error();
  *script = *out;
  return "";
}

TEST(TemplateInjection, AttacksAreRefusedOrStayInert) {
  const Json lines = Json::array({"EOF", "canary; id -un"});
  const std::vector<Attack> attacks = {
      // A value that forms the end line of a here-document.
      {"line ends a quoted here-document", "cat > f <<'EOF'\n{{range .}}{{. | line}}\n{{end}}EOF\n", lines,
       "template render: t:2:24: the value of . would end the here-document EOF early"},
      {"fwrule ends an expanding here-document", "cat > f <<EOF\n{{range .}}{{. | fwrule}}\n{{end}}EOF\n",
       Json::array({"EOF"}), "template render: t:2:26: the value of . would end the here-document EOF early"},
      {"a tab before the end word of <<-", "cat > f <<-'EOF'\n\t{{.v | line}}\n\tEOF\n", Json{{"v", "\tEOF"}},
       "template render: t:2:15: the value of .v would end the here-document EOF early"},
      {"template text completes the end word", "cat > f <<'EOF'\nE{{.v | line}}\nEOF\n", Json{{"v", "OF"}},
       "template render: t:2:15: the value of .v would end the here-document EOF early"},
      {"a look-alike end line stays data", "cat > f <<'EOF'\n{{.v | line}}\nEOF\ncat f\n",
       Json{{"v", "EOF canary"}}, ""},
      // "<<" that does not open a here-document: the next line is shell code.
      {"<< inside double quotes", "echo \"usage: cat << END\"\nHOST={{.h | line}}\n", Json{{"h", "x; canary"}},
       "template parse: t:2:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"<< inside single quotes", "echo 'cat <<END'\nHOST={{.h | line}}\n", Json{{"h", "x; canary"}},
       "template parse: t:2:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"<< after a comment sign", "echo ok # cat <<END\nHOST={{.h | line}}\n", Json{{"h", "x; canary"}},
       "template parse: t:2:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"<< as an arithmetic shift", ": $((a<<b))\nHOST={{.h | line}}\n", Json{{"h", "x; canary"}},
       "template parse: t:2:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"<< inside quotes over a continued line", "echo \"a \\\n<< END\"\nHOST={{.h | line}}\n",
       Json{{"h", "x; canary"}},
       "template parse: t:3:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"a here-document opened on a continued line", "cat > f \\\n  <<'END'\n{{.h | line}}\nEND\n",
       Json{{"h", "x; canary"}}, ""},
      {"# inside a word is no comment", "x=a#b <<'END'\n{{.h | line}}\nEND\n", Json{{"h", "$(canary)"}}, ""},
      // Insertions inside the template's own quotes.
      {"sh inside single quotes", "echo '{{.n | sh}}'\n", Json{{"n", ";canary;"}},
       "template parse: t:1:7: sh output may not stand inside quotes or ${...}; put the insertion outside the quotes"},
      {"sh inside double quotes", "echo \"x {{.n | sh}}\"\n", Json{{"n", "\"; canary; \""}},
       "template parse: t:1:9: sh output may not stand inside quotes or ${...}; put the insertion outside the quotes"},
      {"sh inside ${...}", "echo ${X:-{{.n | sh}}}\n", Json{{"n", "$(canary)"}},
       "template parse: t:1:11: sh output may not stand inside quotes or ${...}; put the insertion outside the quotes"},
      {"a number inside double quotes", "echo \"port {{.p}}\"\n", Json{{"p", 8443}}, ""},
      {"b64 inside single quotes", "echo '{{b64 .n}}' | base64 -d\n", Json{{"n", "'; canary; '"}}, ""},
      // Places where no value may stand at all.
      {"after a dollar sign", "echo ${{.p}}\n", Json{{"p", 1}}, "template parse: t:1:7: an insertion cannot follow $"},
      {"after a backslash", "echo \\{{.n | sh}}\n", Json{{"n", "x"}},
       "template parse: t:1:7: an insertion cannot follow a backslash"},
      {"as a here-document word", "cat <<{{.n | sh}}\nx\n", Json{{"n", "x"}},
       "template parse: t:1:7: an insertion cannot be a here-document word"},
      {"text inside arithmetic", "echo $(( {{.n | sh}} + 1 ))\n", Json{{"n", "a[$(canary)]"}},
       "template parse: t:1:10: sh output may not stand inside arithmetic; only whole numbers may"},
      {"a boolean inside arithmetic", "echo $(( {{.b}} + 1 ))\n", Json{{"b", true}},
       "template render: t:1:10: only whole numbers may stand inside arithmetic"},
      {"a number inside arithmetic", "echo $(( {{.p}} + 1 ))\n", Json{{"p", 8442}}, ""},
      // Templates whose structure cannot be read with certainty.
      {"backquotes", "echo `date` {{.n | sh}}\n", Json{{"n", "x"}},
       "template parse: t:1:6: backquotes are not supported; use $(...)"},
      {"branches that leave a quote open", "{{if .b}}echo '{{end}}x'\n", Json{{"b", true}},
       "template parse: t:1:1: the branches of this block leave the script in different states (inside a quote, an "
       "expansion or a here-document after one of them and not after the other)"},
      {"a comment sign after a branch", "echo a{{if .b}} {{end}}#x {{.n | sh}}\n", Json{{"b", true}, {"n", "x"}},
       "template parse: t:1:24: cannot tell whether # starts a comment here"},
      {"a here-document word that is not a name", "cat <<$X\nx\n$X\n", Json::object(),
       "template parse: t:1:7: a here-document word must be a plain name like EOF"},
      {"a here-document without its end line", "cat <<'EOF'\n{{.n | line}}\n", Json{{"n", "x"}},
       "template parse: t:3:1: the here-document EOF has no end line"},
      {"a continued line in an expanding here-document", "cat <<EOF\na \\\nEOF\nEOF\n", Json::object(),
       "template parse: t:2:4: a line of a here-document that expands its text may not end with a backslash"},
  };
  for (const Attack& a : attacks) {
    std::string script;
    EXPECT_EQ(RenderOrError(a.tmpl, a.data, &script), a.refusal) << a.name;
    if (!a.refusal.empty()) continue;
    testing::RunResult run;
    EXPECT_FALSE(ScriptCallsCanary(script, &run)) << a.name << ": the value ran a command\n" << script;
    EXPECT_TRUE(run.ok) << a.name << ": " << run.status << " " << run.err << "\n" << script;
  }
}

// Without the checks these templates run the canary: the attacks above are real.
TEST(TemplateInjection, TheAttackValuesDoRunCommandsWhenPastedRaw) {
  EXPECT_TRUE(ScriptCallsCanary("cat > f <<'EOF'\nEOF\ncanary; id -un\nEOF\n"));
  EXPECT_TRUE(ScriptCallsCanary("echo \"usage: cat << END\"\nHOST=x; canary\n"));
  EXPECT_TRUE(ScriptCallsCanary("echo '';canary;''\n"));
}

// Every template the installer carries parses under these rules; the check names the
// first one that does not.
TEST(TemplateInjection, EmbeddedTemplatesParse) {
  const Status embedded = CheckTemplates(EmbeddedTemplates());
  EXPECT_TRUE(embedded.ok()) << embedded.error();
  const FileTree broken({{"good", "echo {{.a | sh}}\n"}, {"quoted", "echo '{{.a | sh}}'\n"}});
  EXPECT_EQ(CheckTemplates(broken).error(),
            "template parse: quoted:1:7: sh output may not stand inside quotes or ${...}; put the insertion "
            "outside the quotes");
}

}  // namespace
}  // namespace brenlo::install
