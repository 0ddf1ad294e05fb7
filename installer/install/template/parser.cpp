/*
 * Builds the node tree for a template and then checks where each action's output lands. Parse
 * lexes the source and runs Parser, a recursive-descent parser that moves one index i_ through the
 * tokens. ParseList gathers text and actions until {{end}}, {{else}}, {{else if}} or the end of
 * the tokens, and reports which one through a Stop value, so ParseIf and ParseRange know how their
 * bodies ended. Pipelines split into commands at '|' and commands into operands, with function
 * names, argument counts and variables checked as they are read. After a successful parse,
 * MarkPlaces records each action's place and CheckPlacement tests each action's final function
 * against that place.
 */
#include "install/template/parser.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "install/template/encoders.h"
#include "install/template/functions.h"
#include "install/template/lexer.h"

namespace brenlo::install::template_detail {
namespace {

// "true" and "false" are handled before this test, so they are never taken for keywords.
bool IsKeyword(std::string_view word) {
  return word == "if" || word == "else" || word == "end" || word == "range";
}

Node MakeNode(Node::Kind kind, Pos pos) {
  Node node;
  node.kind = kind;
  node.pos = pos;
  return node;
}

// How a list of nodes ended.
enum class Stop { kEof, kEnd, kElse, kElseIf };

// Blocks and parentheses nest at most this deep: parsing, rendering and freeing a
// template all recurse once per level, and a deeper text would exhaust the stack.
constexpr int kMaxNesting = 100;

class Parser {
 public:
  Parser(std::string_view name, std::vector<Token> tokens) : name_(name), toks_(std::move(tokens)) {}

  // At the top level the list must run to the end of the tokens. An {{end}} or {{else}} with no
  // open block stops ParseList early and is reported at its "{{".
  Result<std::vector<Node>> Run() {
    Stop stop;
    Pipeline unused;
    auto nodes = ParseList(stop, unused);
    if (!nodes.ok()) return nodes;
    if (stop != Stop::kEof) return Fail(stop_pos_, stop == Stop::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
    return nodes;
  }

 private:
  Error Fail(Pos pos, std::string_view message) const { return Error{Located(name_, pos, message)}; }

  bool AtEnd() const { return i_ >= toks_.size(); }
  const Token& Peek() const { return toks_[i_]; }
  bool PeekIs(Tok kind) const { return !AtEnd() && Peek().kind == kind; }
  bool PeekWord(std::string_view word) const { return PeekIs(Tok::kIdent) && Peek().text == word; }
  // Past the last token this falls back to that token's position, or to Pos{} when there are no
  // tokens, so an error about a missing token still has a location.
  Pos HerePos() const { return AtEnd() ? (toks_.empty() ? Pos{} : toks_.back().pos) : Peek().pos; }

  // One more level of nesting for as long as it lives; `ok` is false past the limit.
  class Nested {
   public:
    // The counter rises even when the limit is exceeded, and the destructor always lowers it, so
    // depth_ is restored on every return path, errors included. The 101st nested level gives ok()
    // false.
    explicit Nested(int& depth) : depth_(depth), ok_(++depth <= kMaxNesting) {}
    ~Nested() { --depth_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    bool ok() const { return ok_; }

   private:
    int& depth_;
    bool ok_;
  };

  Error TooDeep(Pos pos) const {
    return Fail(pos, "nested more than " + std::to_string(kMaxNesting) + " levels deep");
  }

  Status Expect(Tok kind, std::string_view what) {
    if (!PeekIs(kind)) return Fail(HerePos(), "expected " + std::string(what));
    ++i_;
    return {};
  }

  // Reads nodes up to {{end}}, {{else}}, {{else if ...}} (whose condition goes to
  // `else_if`) or the end of the source.
  Result<std::vector<Node>> ParseList(Stop& stop, Pipeline& else_if) {
    std::vector<Node> nodes;
    while (!AtEnd()) {
      if (PeekIs(Tok::kText)) {
        Node text = MakeNode(Node::kText, Peek().pos);
        text.text = Peek().text;
        nodes.push_back(std::move(text));
        ++i_;
        continue;
      }
      const Pos open = Peek().pos;
      ++i_;  // {{
      if (PeekWord("end") || PeekWord("else")) {
        // The position of the stopping "{{" is kept for errors that the caller raises, such as
        // "unexpected {{end}}".
        stop_pos_ = open;
        const bool is_else = Peek().text == "else";
        ++i_;
        stop = is_else ? Stop::kElse : Stop::kEnd;
        // The condition of {{else if ...}} is parsed here, at the stop, and handed back through
        // else_if. Words after a plain {{end}} or {{else}} fail at Expect.
        if (is_else && PeekWord("if")) {
          ++i_;
          auto cond = ParsePipeline();
          if (!cond.ok()) return cond.AsError();
          else_if = std::move(cond).value();
          stop = Stop::kElseIf;
        }
        Status close = Expect(Tok::kClose, "}}");
        if (!close.ok()) return close.AsError();
        return nodes;
      }
      // Only a leading if or range opens a block. Any other action, including a bare literal, is a
      // pipeline.
      auto node = PeekWord("if") ? ParseIf(open) : PeekWord("range") ? ParseRange(open) : ParseAction(open);
      if (!node.ok()) return node.AsError();
      nodes.push_back(std::move(node).value());
    }
    stop = Stop::kEof;
    return nodes;
  }

  Result<Node> ParseAction(Pos open) {
    auto pipe = ParsePipeline();
    if (!pipe.ok()) return pipe.AsError();
    Status close = Expect(Tok::kClose, "}} after the value");
    if (!close.ok()) return close.AsError();
    Node node = MakeNode(Node::kAction, open);
    node.pipe = std::move(pipe).value();
    return node;
  }

  Result<Node> ParseIf(Pos open) {
    // An else-if chain adds branches to this node instead of nesting new ones. {{if a}}x{{else if
    // b}}y{{else}}z{{end}} gives branches (a, x) and (b, y) and else_body z, and it uses only one
    // level of the nesting limit.
    const Nested level(depth_);
    if (!level.ok()) return TooDeep(open);
    ++i_;  // if
    Node node = MakeNode(Node::kIf, open);
    auto cond = ParsePipeline();
    if (!cond.ok()) return cond.AsError();
    Status close = Expect(Tok::kClose, "}} after the condition");
    if (!close.ok()) return close.AsError();
    Pipeline current = std::move(cond).value();
    for (;;) {
      Stop stop;
      Pipeline next;
      auto body = ParseList(stop, next);
      if (!body.ok()) return body.AsError();
      node.branches.push_back({std::move(current), std::move(body).value()});
      if (stop == Stop::kEof) return Fail(open, "{{if}} without {{end}}");
      if (stop == Stop::kEnd) return node;
      if (stop == Stop::kElseIf) {
        current = std::move(next);
        continue;
      }
      auto else_body = ParseElse(open, "if");
      if (!else_body.ok()) return else_body.AsError();
      node.else_body = std::move(else_body).value();
      return node;
    }
  }

  // The body after a plain {{else}} must end at {{end}}. A further {{else}} or {{else if}} is an
  // error at its own "{{".
  Result<std::vector<Node>> ParseElse(Pos open, std::string_view what) {
    Stop stop;
    Pipeline unused;
    auto body = ParseList(stop, unused);
    if (!body.ok()) return body;
    if (stop == Stop::kEof) return Fail(open, "{{" + std::string(what) + "}} without {{end}}");
    if (stop != Stop::kEnd) return Fail(stop_pos_, "{{else}} after {{else}}");
    return body;
  }

  Result<Node> ParseRange(Pos open) {
    const Nested level(depth_);
    if (!level.ok()) return TooDeep(open);
    ++i_;  // range
    Node node = MakeNode(Node::kRange, open);
    std::vector<std::string> declared;
    // Declarations exist only when a variable is followed by ',' or ':='. Otherwise "$x" is itself
    // the value being ranged over.
    if (PeekIs(Tok::kVariable) && i_ + 1 < toks_.size() &&
        (toks_[i_ + 1].kind == Tok::kComma || toks_[i_ + 1].kind == Tok::kDeclare)) {
      for (;;) {
        const Token& var = Peek();
        if (var.text == "$" || var.text.find('.') != std::string::npos) {
          return Fail(var.pos, "range can declare only plain variables like $k");
        }
        declared.push_back(var.text);
        ++i_;
        if (PeekIs(Tok::kDeclare)) break;
        // At most two names are allowed. "$k, $v :=" sets both key and value, and "$v :=" sets
        // only the value. "$a, $b, $c :=" fails at the second comma.
        if (declared.size() == 2 || !PeekIs(Tok::kComma)) return Fail(HerePos(), "expected := in range");
        ++i_;
        if (!PeekIs(Tok::kVariable)) return Fail(HerePos(), "expected a variable after ,");
      }
      ++i_;  // :=
    }
    if (declared.size() == 2) {
      node.key_var = declared[0];
      node.value_var = declared[1];
    } else if (declared.size() == 1) {
      node.value_var = declared[0];
    }
    // The pipeline is parsed before the new names enter scope, so "range $v := $v" refers to an
    // outer $v.
    auto pipe = ParsePipeline();
    if (!pipe.ok()) return pipe.AsError();
    node.pipe = std::move(pipe).value();
    Status close = Expect(Tok::kClose, "}} after the range");
    if (!close.ok()) return close.AsError();

    const size_t mark = vars_.size();
    // The names are visible only inside the body and are removed even when the body fails. They
    // are not visible in the else body either, which is parsed after the removal.
    vars_.insert(vars_.end(), declared.begin(), declared.end());
    Stop stop;
    Pipeline unused;
    auto body = ParseList(stop, unused);
    vars_.resize(mark);
    if (!body.ok()) return body.AsError();
    node.body = std::move(body).value();
    if (stop == Stop::kEof) return Fail(open, "{{range}} without {{end}}");
    if (stop == Stop::kElseIf) return Fail(stop_pos_, "{{else if}} inside {{range}}");
    if (stop == Stop::kElse) {
      auto else_body = ParseElse(open, "range");
      if (!else_body.ok()) return else_body.AsError();
      node.else_body = std::move(else_body).value();
    }
    return node;
  }

  Result<Pipeline> ParsePipeline() {
    Pipeline pipe;
    pipe.pos = HerePos();
    for (;;) {
      // Only the first command is unpiped; each command after a '|' receives the previous
      // command's result as an extra argument.
      auto cmd = ParseCommand(!pipe.commands.empty());
      if (!cmd.ok()) return cmd.AsError();
      pipe.commands.push_back(std::move(cmd).value());
      if (!PeekIs(Tok::kPipe)) return pipe;
      ++i_;
    }
  }

  // One command; `piped` when it receives the previous command's result.
  Result<Command> ParseCommand(bool piped) {
    Command cmd;
    cmd.pos = HerePos();
    // Operands are read until "}}", '|', ')' or the end of the tokens; each operand consumes its
    // own tokens.
    while (!AtEnd() && !PeekIs(Tok::kClose) && !PeekIs(Tok::kPipe) && !PeekIs(Tok::kRParen)) {
      auto operand = ParseOperand(cmd.operands.empty());
      if (!operand.ok()) return operand.AsError();
      cmd.operands.push_back(std::move(operand).value());
    }
    if (cmd.operands.empty()) return Fail(cmd.pos, "missing value");
    const Operand& head = cmd.operands.front();
    if (head.kind != Operand::kFunction) {
      if (piped) return Fail(head.pos, "only a function can receive a piped value");
      if (cmd.operands.size() > 1) return Fail(cmd.operands[1].pos, "a value cannot take arguments");
      return cmd;
    }
    // fn cannot be null here, because ParseOperand already rejected undefined function names. The
    // count includes a piped value: ".x | join ", "" has one written argument plus the piped one,
    // which makes the two that join needs.
    const FunctionSpec* fn = FindFunction(head.name);
    const int args = static_cast<int>(cmd.operands.size()) - 1 + (piped ? 1 : 0);
    if (args < fn->min_args || (fn->max_args >= 0 && args > fn->max_args)) {
      return Fail(head.pos, "wrong number of arguments for " + head.name + ": " + std::to_string(args));
    }
    return cmd;
  }

  Result<Operand> ParseOperand(bool first) {
    const Token& tok = Peek();
    Operand op;
    op.pos = tok.pos;
    // `first` allows a function name only at the head of a command; as an argument it must be put
    // in parentheses, as in "(len .x)".
    switch (tok.kind) {
      case Tok::kField:
      case Tok::kVariable: {
        auto path = SplitPath(tok);
        if (!path.ok()) return path.AsError();
        op.kind = tok.kind == Tok::kField ? Operand::kField : Operand::kVariable;
        op.path = std::move(path).value();
        if (op.kind == Operand::kVariable) {
          // The variable's name is the text before the first dot. "$" is always defined, while any
          // other name must be declared by an enclosing range.
          op.name = tok.text.substr(0, tok.text.find('.'));
          if (op.name != "$" && std::find(vars_.begin(), vars_.end(), op.name) == vars_.end()) {
            return Fail(tok.pos, "undefined variable " + op.name);
          }
        }
        break;
      }
      case Tok::kString:
        op.literal = tok.text;
        break;
      case Tok::kNumber:
        // The lexer has already checked the range, so these conversions do not throw. A
        // non-negative value is stored as int64 when it fits, and otherwise as uint64, such as
        // 9223372036854775808.
        if (tok.text[0] == '-') {
          op.literal = std::stoll(tok.text);
        } else {
          const unsigned long long n = std::stoull(tok.text);
          if (n <= static_cast<unsigned long long>(INT64_MAX)) {
            op.literal = static_cast<int64_t>(n);
          } else {
            op.literal = static_cast<uint64_t>(n);
          }
        }
        break;
      case Tok::kIdent:
        if (tok.text == "true" || tok.text == "false") {
          op.literal = tok.text == "true";
        } else if (IsKeyword(tok.text)) {
          return Fail(tok.pos, "unexpected keyword " + tok.text);
        } else if (FindFunction(tok.text) == nullptr) {
          return Fail(tok.pos, "function \"" + tok.text + "\" not defined");
        } else if (!first) {
          return Fail(tok.pos, "function " + tok.text + " used as an argument: put it in parentheses");
        } else {
          op.kind = Operand::kFunction;
          op.name = tok.text;
        }
        break;
      case Tok::kLParen: {
        const Nested level(depth_);
        if (!level.ok()) return TooDeep(tok.pos);
        ++i_;
        auto sub = ParsePipeline();
        if (!sub.ok()) return sub.AsError();
        op.kind = Operand::kPipeline;
        op.sub = std::make_shared<const Pipeline>(std::move(sub).value());
        // i_ is left on the ')', and the shared increment below consumes it.
        if (!PeekIs(Tok::kRParen)) return Fail(HerePos(), "expected )");
        break;
      }
      default:
        return Fail(tok.pos, "unexpected \"" + tok.text + "\" in action");
    }
    ++i_;
    return op;
  }

  // ".a.b" or "$v.a.b" -> {"a", "b"}; "." and "$v" -> {}.
  Result<std::vector<std::string>> SplitPath(const Token& tok) const {
    std::vector<std::string> path;
    std::string_view rest = tok.text;
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos || (tok.kind == Tok::kField && rest == ".")) return path;
    rest.remove_prefix(dot + 1);
    for (;;) {
      const size_t next = rest.find('.');
      const std::string_view part = rest.substr(0, next);
      if (part.empty()) return Fail(tok.pos, "bad field path " + tok.text);
      path.emplace_back(part);
      if (next == std::string_view::npos) return path;
      rest.remove_prefix(next + 1);
    }
  }

  std::string_view name_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  int depth_ = 0;  // open blocks and parentheses around the current token
  Pos stop_pos_;
  // The names declared by the ranges that enclose the current token, innermost last.
  std::vector<std::string> vars_;
};

// The function whose output an action inserts, when it is a call.
std::string_view FinalFunction(const Pipeline& pipe) {
  const Operand& head = pipe.commands.back().operands.front();
  return head.kind == Operand::kFunction ? std::string_view(head.name) : std::string_view();
}

// Walks depth-first through actions, if branches, range bodies and else bodies, and returns the
// first failure it finds. Recursion is bounded by the parser's nesting limit.
Status CheckPlacement(std::string_view name, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    if (node.kind == Node::kAction) {
      if (auto why = PlacementError(FinalFunction(node.pipe), node.place)) {
        return Error{Located(name, node.pos, *why)};
      }
    }
    for (const Branch& branch : node.branches) {
      if (Status s = CheckPlacement(name, branch.body); !s.ok()) return s;
    }
    for (const auto* list : {&node.body, &node.else_body}) {
      if (Status s = CheckPlacement(name, *list); !s.ok()) return s;
    }
  }
  return {};
}

}  // namespace

// MarkPlaces must run before CheckPlacement, because it fills in the node.place that
// CheckPlacement reads. Each stage returns the first error it meets.
Result<std::vector<Node>> Parse(std::string_view name, std::string_view source) {
  auto tokens = Lex(name, source);
  if (!tokens.ok()) return tokens.AsError();
  auto nodes = Parser(name, std::move(tokens).value()).Run();
  if (!nodes.ok()) return nodes;
  if (Status marked = MarkPlaces(name, *nodes, EndPos(source)); !marked.ok()) return marked.AsError();
  if (Status placed = CheckPlacement(name, *nodes); !placed.ok()) return placed.AsError();
  return nodes;
}

}  // namespace brenlo::install::template_detail
