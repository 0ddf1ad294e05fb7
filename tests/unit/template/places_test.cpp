// Where encoders may stand: the engine follows the here-documents of the template and
// refuses file-format encoders in shell code, and the unescaped ones in here-documents
// whose body the shell expands.
#include <gtest/gtest.h>

#include "install/template/template.h"

namespace brenlo::install {
namespace {

using wizard::Json;

struct Case {
  std::string tmpl;
  std::string want;  // rendered text, or the error
};

std::string ParseAndRender(const std::string& tmpl) {
  auto parsed = ParseTemplate("p", tmpl);
  if (!parsed.ok()) return parsed.error();
  auto out = parsed->Render(Json{{"v", "x"}, {"n", 3}, {"list", {"a", "b"}}});
  return out.ok() ? *out : out.error();
}

TEST(EncoderPlaces, Table) {
  const std::vector<Case> cases = {
      // shell code: sh, numbers and b64 only
      {"echo {{.v | sh}} {{.n}} {{b64 .v}}\n", "echo 'x' 3 eA==\n"},
      {"echo {{.v | json}}\n", "template parse: p:1:6: json output may stand only inside a here-document"},
      {"echo {{.v | yaml}}\n", "template parse: p:1:6: yaml output may stand only inside a here-document"},
      {"x={{.v | fwrule}}\n", "template parse: p:1:3: fwrule output may stand only inside a here-document"},
      {"x={{.v | fwconf}}\n",
       "template parse: p:1:3: fwconf output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"echo {{line .v}}\n",
       "template parse: p:1:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      // the opener's own line is still shell code
      {"cat > {{.v | json}} <<'EOF'\nEOF\n", "template parse: p:1:7: json output may stand only inside a here-document"},
      // quoted here-documents take every encoder
      {"cat > f <<'EOF'\nA={{.v | fwconf}} {{.v | line}} {{.v | json}} {{.v | yaml}} {{.v | fwrule}} {{.v | sh}}\nEOF\n",
       "cat > f <<'EOF'\nA=\"x\" x \"x\" \"x\" x 'x'\nEOF\n"},
      {"cat > f << \"END\"\n{{.v | line}}\nEND\n", "cat > f << \"END\"\nx\nEND\n"},
      {"cat > f <<\\EOF\n{{.v | line}}\nEOF\n", "cat > f <<\\EOF\nx\nEOF\n"},
      // an unquoted here-document expands its body: only escaped encoders
      {"cat > f <<EOF\n{{.v | json}} {{.v | yaml}} {{.v | fwrule}}\nEOF\n", "cat > f <<EOF\n\"x\" \"x\" x\nEOF\n"},
      {"cat > f <<EOF\n{{.v | line}}\nEOF\n",
       "template parse: p:2:1: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"cat > f <<-EOF\n\t{{.v | fwconf}}\n\tEOF\n",
       "template parse: p:2:2: fwconf output may stand only inside a here-document with a quoted word (<<'EOF')"},
      // the body ends at the terminator line: after it, shell code again
      {"cat > f <<'EOF'\n{{.v | line}}\nEOF\necho {{.v | line}}\n",
       "template parse: p:4:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      {"cat > f <<-'EOF'\n{{.v | line}}\n\t\tEOF\necho {{.v | json}}\n",
       "template parse: p:4:6: json output may stand only inside a here-document"},
      // a line that only looks like the terminator because of an insertion does not end it
      {"cat > f <<'EOF'\nEOF{{.v | line}}\n{{.v | line}}\nEOF\n", "cat > f <<'EOF'\nEOFx\nx\nEOF\n"},
      // two here-documents opened on one line follow each other
      {"cat <<'A' - <<B\n{{.v | line}}\nA\n{{.v | line}}\nB\n",
       "template parse: p:4:1: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      // not here-documents: here-strings, arithmetic shifts, comments
      {"cat <<< {{.v | json}}\n", "template parse: p:1:9: json output may stand only inside a here-document"},
      {"echo $((1<<2)) {{.v | json}}\n", "template parse: p:1:16: json output may stand only inside a here-document"},
      {"# cat <<'EOF'\n{{.v | line}}\n",
       "template parse: p:2:1: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      // control blocks inside a here-document keep its place
      {"cat > f <<'EOF'\n{{range .list}}{{. | line}}\n{{end}}EOF\n", "cat > f <<'EOF'\na\nb\nEOF\n"},
      {"cat > f <<'EOF'\n{{if .v}}\n{{end}}EOF\necho {{.v | line}}\n",
       "template parse: p:4:6: line output may stand only inside a here-document with a quoted word (<<'EOF')"},
      // a piped or parenthesised encoder result is checked when it is inserted
      {"echo {{(.v | json)}}\n", "template render: p:1:6: json output may stand only inside a here-document"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAndRender(c.tmpl), c.want) << c.tmpl;
}

}  // namespace
}  // namespace brenlo::install
