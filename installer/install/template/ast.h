// The parsed form of a step-script template: text, insertions, conditions and loops.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wizard/json_text.h"

namespace brenlo::install::template_detail {

using wizard::Json;

// A place in the template source, 1-based; columns count bytes.
struct Pos {
  int line = 1;
  int col = 1;
};

// Where an insertion stands in the rendered bash script. The file-format encoders are
// only meaningful (and only safe) inside a here-document that writes such a file.
enum class Place {
  kShell,             // shell code (a comment included)
  kHeredoc,           // body of a here-document whose word is unquoted (expands $, `, \)
  kQuotedHeredoc,     // body of a here-document with a quoted word (taken literally)
  kQuoted,            // inside '...', "...", $'...' or ${...} of the template's text
  kArith,             // inside $((...)) or ((...))
};

struct Pipeline;

struct Operand {
  enum Kind { kField, kVariable, kLiteral, kFunction, kPipeline };
  Kind kind = kLiteral;
  Pos pos;
  std::string name;               // variable ("$", "$port") or function name
  std::vector<std::string> path;  // field names after the dot or the variable
  Json literal;                   // text, integer or boolean
  std::shared_ptr<const Pipeline> sub;  // a parenthesised pipeline
};

// One command of a pipeline: a function call (first operand is the function) or a
// single value.
struct Command {
  Pos pos;
  std::vector<Operand> operands;
};

// c1 | c2 | c3: each command after the first receives the previous result as its
// last argument.
struct Pipeline {
  Pos pos;
  std::vector<Command> commands;
};

struct Node;

struct Branch {
  Pipeline cond;
  std::vector<Node> body;
};

struct Node {
  enum Kind { kText, kAction, kIf, kRange };
  Kind kind = kText;
  Pos pos;
  std::string text;                 // kText
  Pipeline pipe;                    // kAction: the value; kRange: the collection
  Place place = Place::kShell;      // kAction
  std::vector<Branch> branches;     // kIf: "if" and every "else if", in order
  std::vector<Node> body;           // kRange
  std::vector<Node> else_body;      // kIf, kRange
  std::string key_var, value_var;   // kRange: "$k, $v :=" (either may be empty)
};

// How errors name an inserted value: its first field or variable (".user.name",
// "$peer.key"), else "the inserted value".
inline std::string DescribeValue(const Pipeline& pipe) {
  for (const Command& cmd : pipe.commands) {
    for (const Operand& op : cmd.operands) {
      if (op.kind == Operand::kPipeline && op.sub) {
        std::string inner = DescribeValue(*op.sub);
        if (inner != "the inserted value") return inner;
      }
      if (op.kind != Operand::kField && op.kind != Operand::kVariable) continue;
      std::string text = op.kind == Operand::kField ? "" : op.name;
      for (const std::string& part : op.path) text += "." + part;
      return text.empty() ? "." : text;
    }
  }
  return "the inserted value";
}

}  // namespace brenlo::install::template_detail
