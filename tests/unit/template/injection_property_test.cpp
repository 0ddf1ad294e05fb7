// A property of the template engine: random templates built from the shapes step
// scripts use (plain commands, quotes, comments, arithmetic, continued lines, every
// kind of here-document, conditions and loops), filled with random hostile values,
// either refuse to render or render a script that bash runs without ever calling the
// canary command.
//
// The run is repeatable (fixed seed, BRENLO_TEMPLATE_PROPERTY_SEED to change it).
// BRENLO_TEMPLATE_PROPERTY_COUNT sets how many templates to try (300 by default);
// bench/run-template-property.sh runs many more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "bash_helpers.h"
#include "install/template/template.h"

namespace brenlo::install {
namespace {

using testing::ScriptCallsCanary;
using wizard::Json;

// Draws both the templates and their data from one mt19937, so a seed fixes the whole run only
// while Template and Data are called in the same order; the test calls Template, then Data, once
// per round.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Joins 1 to 5 independent blocks. Each block ends its own lines (commands end in a newline,
  // here-documents in their end line), so the pieces can follow one another without merging into
  // one shell line.
  std::string Template() {
    std::string out;
    const int blocks = Int(1, 5);
    for (int i = 0; i < blocks; ++i) out += Block();
    return out;
  }

  // Keys v0 to v3 hold hostile text for plain slots, c drives the if blocks, n is the number that
  // "#" slots insert, and list holds 0 to 3 hostile texts for the range blocks.
  Json Data() {
    Json data = Json::object();
    for (int i = 0; i < 4; ++i) data["v" + std::to_string(i)] = Value();
    data["c"] = Int(0, 1) == 1;
    // One draw in four makes n negative, so arithmetic and quoted slots also meet a leading minus
    // sign, anywhere from -70000 to 70000.
    data["n"] = Int(0, 3) == 0 ? Json(-Int(0, 70000)) : Json(Int(0, 70000));
    Json list = Json::array();
    for (int i = Int(0, 3); i > 0; --i) list.push_back(Value());
    data["list"] = list;
    return data;
  }

 private:
  // Both ends are inclusive, so Int(0, 3) has four outcomes.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Returns a reference into items, so callers pass only static vectors, which outlive the
  // reference; items must not be empty, or the range would be 0 to -1.
  template <class T>
  const T& Pick(const std::vector<T>& items) { return items[static_cast<size_t>(Int(0, static_cast<int>(items.size()) - 1))]; }

  // The byte mix in the default case draws from 1 to 255, so it never yields a zero byte; hostile
  // pieces can still stack, as in "EOF" followed by "\ncanary".
  std::string Value() {
    static const std::vector<std::string> kHostile = {
        "EOF", "END", "\tEOF", "\t\tEND", "canary", "$(canary)", "`canary`", "'; canary; '", "\"; canary; \"",
        "\ncanary\n", "EOF\ncanary", "END\ncanary\nEND", "x\\", "\\", "$", "${IFS}canary", "a;canary", "|canary",
        "&canary&", "\r\ncanary", "-", "--help", "#", "'", "\"", "$'\\x41'", "\\$(canary)", "EOF\n", ")", "(",
        "$((1))", "a[$(canary)]", "<<EOF", "' \"$(canary)\" '", "}", "${x:-$(canary)}", "~root", "*", "!!"};
    // Cases 0 and 1 each come up one time in four; the default takes 2 and 3, so half of all
    // values are byte mixes.
    switch (Int(0, 3)) {
      case 0: return Pick(kHostile);
      case 1: return Pick(kHostile) + Pick(kHostile);
      default: {
        std::string bytes;
        for (int i = Int(0, 12); i > 0; --i) {
          // Roughly one piece in five is a whole hostile string; the rest are single random bytes.
          bytes += Int(0, 4) == 0 ? Pick(kHostile) : std::string(1, static_cast<char>(Int(1, 255)));
        }
        return bytes;
      }
    }
  }

  // Where a slot stands, as the template's author meant it.
  enum class Where { kShellWord, kQuoted, kArith, kExpandingBody, kLiteralBody };

  // An insertion: mostly a value through an encoder that suits its place, sometimes
  // one that does not (the engine must refuse those), sometimes a number.
  std::string Slot(Where where, const std::string& dot = "") {
    // Outside loops a slot reads one of .v0 to .v3; inside a range the caller passes "." so the
    // slot reads the current list item.
    const std::string value = dot.empty() ? ".v" + std::to_string(Int(0, 3)) : dot;
    // The empty name inserts the value with no encoder at all, which the engine must refuse for
    // text.
    static const std::vector<std::string> kAll = {"sh", "json", "yaml", "fwrule", "fwconf", "line", "b64", "", "#"};
    // The encoders the engine should accept in each place. Inside quotes only b64 and numbers fit,
    // because sh output is refused there. Arithmetic takes only numbers, and an expanding body
    // leaves out fwconf and line.
    static const std::map<Where, std::vector<std::string>> kFitting = {
        {Where::kShellWord, {"sh", "b64", "#"}},
        {Where::kQuoted, {"b64", "#"}},
        {Where::kArith, {"#"}},
        {Where::kExpandingBody, {"sh", "json", "yaml", "fwrule", "b64", "#"}},
        {Where::kLiteralBody, {"sh", "json", "yaml", "fwrule", "fwconf", "line", "b64", "#"}}};
    // Three draws in four take a fitting encoder; the fourth takes any name, so it can pick one
    // the place forbids, and that template must be refused.
    const std::string& encoder = Int(0, 3) > 0 ? Pick(kFitting.at(where)) : Pick(kAll);
    // "#" ignores the value and inserts $.n; the $ reaches the root data even inside a range,
    // where "." is a list item.
    if (encoder == "#") return "{{$.n}}";
    if (encoder == "b64") return "{{b64 " + value + "}}";
    if (encoder.empty()) return "{{" + value + "}}";
    return "{{" + value + " | " + encoder + "}}";
  }

  // The shapes include lines where "<<" opens no here-document (inside quotes, after #, as an
  // arithmetic shift), so the H=@ that follows is shell code and not a body line.
  std::string Command(const std::string& dot = "") {
    static const std::vector<std::pair<std::string, Where>> kShapes = {
        {"echo @\n", Where::kShellWord},
        {"X=@\n", Where::kShellWord},
        {"printf '%s\\n' @ >> out\n", Where::kShellWord},
        {"echo '@'\n", Where::kQuoted},
        {"echo \"a @ b\"\n", Where::kQuoted},
        {"# note @\n", Where::kShellWord},
        {"echo x # @\n", Where::kShellWord},
        {"echo ${X:-@}\n", Where::kQuoted},
        {": $(( @ + 1 ))\n", Where::kArith},
        {"(( Y = @ )) || true\n", Where::kArith},
        {"echo $(printf %s @)\n", Where::kShellWord},
        {"echo a \\\n  @\n", Where::kShellWord},
        {"echo \"usage: cat << END\"\nH=@\n", Where::kShellWord},
        {": $((a<<b)) && H=@\n", Where::kShellWord},
        {"echo 'cat <<END'; H=@\n", Where::kShellWord},
        {"echo x # cat <<END\nH=@\n", Where::kShellWord},
        {"case @ in a) echo a;; *) echo b;; esac\n", Where::kShellWord},
        {"echo \"${X:-@}\"\n", Where::kQuoted}};
    const auto& [shape, where] = Pick(kShapes);
    std::string out = shape;
    // Every shape holds exactly one '@', which becomes the slot.
    return out.replace(out.find('@'), 1, Slot(where, dot));
  }

  std::string Heredoc(const std::string& dot = "") {
    struct Opener {
      std::string text, end;
      Where where;
    };
    // A quoted word gives a literal body and a bare word an expanding one. The <<- forms strip
    // leading tabs, so "\tEOF" and "\t\tEOF" still end them. The last opener starts two
    // here-documents, whose bodies follow in order.
    static const std::vector<Opener> kOpeners = {
        {"cat >> out <<'EOF'\n", "EOF", Where::kLiteralBody},  {"cat >> out <<EOF\n", "EOF", Where::kExpandingBody},
        {"cat >> out <<-EOF\n", "\tEOF", Where::kExpandingBody}, {"cat >> out <<-'EOF'\n", "\t\tEOF", Where::kLiteralBody},
        {"cat >> out << \"END\"\n", "END", Where::kLiteralBody}, {"cat >> out <<\\END\n", "END", Where::kLiteralBody},
        {"cat >> out <<'A' - <<B\n", "A", Where::kLiteralBody}};
    const Opener& opener = Pick(kOpeners);
    std::string out = opener.text;
    // Writes 1 to 3 body lines, each with an optional leading tab (which <<- strips) and an
    // optional "k=" before the slot.
    for (int i = Int(1, 3); i > 0; --i) {
      out += std::string(Int(0, 1) == 1 ? "\t" : "") + (Int(0, 1) == 1 ? "k=" : "") + Slot(opener.where, dot) + "\n";
    }
    out += opener.end + "\n";
    // Only the two-document opener contains "<<B". B's body is expanding and comes after A's end
    // line, then B's own end line closes it.
    if (opener.text.find("<<B") != std::string::npos) out += Slot(Where::kExpandingBody, dot) + "\nB\n";
    return out;
  }

  // A heredoc whose body holds a loop over the list.
  std::string HeredocWithLoop() {
    // Calls Heredoc without a dot, so its own slots read .v0 to .v3; only the added loop reads the
    // list items.
    std::string doc = Heredoc();
    // Every opener text ends in a newline, so body is the index of the first body line.
    const size_t body = doc.find('\n') + 1;
    // "<<-'EOF'" contains none of these markers, so its loop gets the expanding-body encoders,
    // which are a subset of those fitting a literal body.
    const Where where = doc.find("<<'") != std::string::npos || doc.find("<< \"") != std::string::npos ||
                                doc.find("<<\\") != std::string::npos
                            ? Where::kLiteralBody
                            : Where::kExpandingBody;
    // The loop goes first in the body and ranges over $.list, since "." at this point is the root;
    // its line ends before {{end}}, so each item yields one body line.
    return doc.substr(0, body) + "{{range $.list}}" + Slot(where, ".") + "\n{{end}}" + doc.substr(body);
  }

  std::string Block() {
    // Each of the six block kinds is equally likely.
    switch (Int(0, 5)) {
      case 0: return "{{if .c}}" + Command() + "{{else}}" + Command() + "{{end}}";
      // Command(".") makes the slot read each list item.
      case 1: return "{{range .list}}" + Command(".") + "{{end}}";
      case 2: return "{{range .list}}" + Heredoc(".") + "{{end}}";
      case 3: return HeredocWithLoop();
      case 4: return Heredoc();
      default: return Command();
    }
  }

  std::mt19937 rng_;
};

// atoi gives 0 for text that is not a number, so a malformed variable means seed 0 or a count of 0
// rather than the fallback; a count of 0 then fails the final EXPECT_GT.
int EnvNumber(const char* name, int fallback) {
  const char* env = std::getenv(name);
  return env ? std::atoi(env) : fallback;
}

TEST(TemplateInjectionProperty, RandomTemplatesWithHostileValuesNeverRunTheCanary) {
  Generator gen(static_cast<uint32_t>(EnvNumber("BRENLO_TEMPLATE_PROPERTY_SEED", 20261215)));
  int rendered = 0;
  const int count = EnvNumber("BRENLO_TEMPLATE_PROPERTY_COUNT", 300);
  for (int i = 0; i < count; ++i) {
    const std::string tmpl = gen.Template();
    const Json data = gen.Data();
    auto parsed = ParseTemplate("random", tmpl);
    // Refusals at parse or render time are allowed outcomes, not failures; only scripts that
    // render are run.
    if (!parsed.ok()) continue;
    auto script = parsed->Render(data);
    if (!script.ok()) continue;
    ++rendered;
    // The assert stops at the first script that runs the canary; the message holds the template,
    // data and script needed to replay the case.
    ASSERT_FALSE(ScriptCallsCanary(*script)) << "template:\n" << tmpl << "\ndata: " << data.dump() << "\nscript:\n"
                                             << *script;
  }
  // The generator must exercise the engine, not only its refusals.
  EXPECT_GT(rendered, count / 5) << "too few random templates rendered to test anything";
}

}  // namespace
}  // namespace brenlo::install
