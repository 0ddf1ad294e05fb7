/*
 * Renders a parsed template against JSON data into a bash script, while a ShellScanner follows the
 * output as it grows. Walk visits nodes in order: text goes to both the scanner and the output.
 * Actions evaluate a pipeline, and their text is appended only after the scanner reports its place
 * and that place is accepted; if and range choose or repeat bodies. Variables live on one stack,
 * seeded with "$" for the root. Evaluate returns the script only when both Walk and Finish
 * succeed.
 */
#include "install/template/evaluator.h"

#include <algorithm>
#include <utility>

#include "install/template/encoders.h"
#include "install/template/functions.h"
#include "install/template/lexer.h"
#include "install/template/shell_scanner.h"
#include "install/template/value.h"

namespace brenlo::install::template_detail {
namespace {

class Evaluator {
 public:
  Evaluator(std::string_view name, const Json& root) : name_(name), scanner_(name, ShellScanner::Mode::kRendered) {
    // "$" is the bottom binding of the stack, so it stays visible inside every range.
    vars_.emplace_back("$", Value::Borrow(root));
  }

  Status Finish(Pos end) { return scanner_.Finish(end); }

  Status Walk(const std::vector<Node>& nodes, const Value& dot, std::string& out) {
    for (const Node& node : nodes) {
      Status status;
      switch (node.kind) {
        case Node::kText:
          // The text is scanned before any later insertion, so the scanner knows whether that
          // insertion falls in shell code, quotes, arithmetic or a here-document.
          status = scanner_.Text(node.text, node.pos);
          out += node.text;
          break;
        case Node::kAction: status = Insert(node, dot, out); break;
        case Node::kIf: status = If(node, dot, out); break;
        case Node::kRange: status = Range(node, dot, out); break;
      }
      if (!status.ok()) return status;
    }
    return {};
  }

 private:
  Error Fail(Pos pos, std::string_view message) const { return Error{Located(name_, pos, message)}; }

  // Numbers and booleans as they are; a text only when an encoder produced it for a
  // place where it may stand. The place is where the text really lands in the script
  // as rendered so far, so no value can move the script's quotes or here-documents.
  Status Insert(const Node& node, const Value& dot, std::string& out) {
    auto value = Pipe(node.pipe, dot);
    if (!value.ok()) return value.AsError();
    auto text = InsertedText(node, *value);
    if (!text.ok()) return text.AsError();
    // The text reaches `out` only after both the scanner and the placement check accept it, so a
    // refused value never appears in the result.
    auto place = scanner_.Insertion(*text, DescribeValue(node.pipe), node.pos);
    if (!place.ok()) return place.AsError();
    if (!value->encoder().empty()) {
      if (auto why = PlacementError(value->encoder(), *place)) return Fail(node.pos, *why);
    } else if (*place == Place::kArith && !value->json().is_number_integer()) {
      return Fail(node.pos, "only whole numbers may stand inside arithmetic");
    }
    out += *text;
    return {};
  }

  Result<std::string> InsertedText(const Node& node, const Value& value) {
    const Json& j = value.json();
    if (!value.encoder().empty()) return j.get<std::string>();
    // Numbers and booleans are written in JSON form: 8080 gives "8080" and true gives "true".
    if (j.is_number() || j.is_boolean()) return j.dump();
    if (j.is_string()) return Fail(node.pos, "text value needs an encoder (sh, json, yaml, fwrule, fwconf, line)");
    if (j.is_null()) return Fail(node.pos, "no value to insert (null)");
    return Fail(node.pos, std::string("a ") + KindName(j) + " cannot be inserted; range over it or use json");
  }

  Status If(const Node& node, const Value& dot, std::string& out) {
    // Evaluation stops at the first true condition, so later conditions are never evaluated and
    // their errors never reported.
    for (const Branch& branch : node.branches) {
      auto cond = Pipe(branch.cond, dot);
      if (!cond.ok()) return cond.AsError();
      if (Truth(cond->json())) return Walk(branch.body, dot, out);
    }
    return Walk(node.else_body, dot, out);
  }

  Status Range(const Node& node, const Value& dot, std::string& out) {
    auto source = Pipe(node.pipe, dot);
    if (!source.ok()) return source.AsError();
    const Json& items = source->json();
    if (!items.is_array() && !items.is_object() && !items.is_null()) {
      return Fail(node.pos, std::string("range cannot iterate over a ") + KindName(items));
    }
    // An empty collection renders the else body instead of the loop body.
    if (items.empty()) return Walk(node.else_body, dot, out);
    // Bindings are cut back to `mark` before each iteration and after the loop, so no variable
    // bound in the loop or its body outlives the range.
    const size_t mark = vars_.size();
    auto iteration = [&](Json key, const Json& element) {
      vars_.resize(mark);
      // The key variable holds the array index as an integer or the object key as text. In the
      // body the element also becomes the dot.
      if (!node.key_var.empty()) vars_.emplace_back(node.key_var, Value::Own(std::move(key)));
      const Value elem = Value::Borrow(element);
      if (!node.value_var.empty()) vars_.emplace_back(node.value_var, elem);
      return Walk(node.body, elem, out);
    };
    Status status;
    if (items.is_array()) {
      for (size_t i = 0; i < items.size() && status.ok(); ++i) status = iteration(Json(i), items[i]);
    } else {
      std::vector<const std::string*> keys;
      for (const auto& [key, unused] : items.items()) keys.push_back(&key);
      // Keys are visited in byte-wise sorted order, so "b", "a", "B" run as "B", "a", "b",
      // whatever order the object itself keeps.
      std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
      for (size_t i = 0; i < keys.size() && status.ok(); ++i) status = iteration(Json(*keys[i]), items.at(*keys[i]));
    }
    vars_.resize(mark);
    return status;
  }

  Result<Value> Pipe(const Pipeline& pipe, const Value& dot) {
    Value result;
    const std::string label = DescribeValue(pipe);
    for (size_t i = 0; i < pipe.commands.size(); ++i) {
      auto next = Call(pipe.commands[i], dot, i == 0 ? nullptr : &result, label);
      if (!next.ok()) return next;
      result = std::move(next).value();
    }
    return result;
  }

  // `label` names the value of the pipeline in a function's error.
  Result<Value> Call(const Command& cmd, const Value& dot, const Value* piped, const std::string& label) {
    const Operand& head = cmd.operands.front();
    if (head.kind != Operand::kFunction) return Eval(head, dot);
    const FunctionSpec* fn = FindFunction(head.name);
    // The piped value is one extra, final argument: with two operands after the head and a piped
    // value, count is 3 and arg(2) is the piped value.
    const size_t count = cmd.operands.size() - 1 + (piped ? 1 : 0);
    // The nth argument, evaluated on demand so that and/or can stop early.
    auto arg = [&](size_t n) -> Result<Value> {
      if (n + 1 < cmd.operands.size()) return Eval(cmd.operands[n + 1], dot);
      return *piped;
    };
    if (fn->call == nullptr) {  // and / or: the first value that decides, else the last
      const bool is_and = head.name == "and";
      Value last;
      for (size_t n = 0; n < count; ++n) {
        auto v = arg(n);
        if (!v.ok()) return v;
        // For and, the first argument that is not true ends the call; for or, the first one that
        // is true does. Later arguments are not evaluated. With no arguments the result is an
        // empty Value.
        if (Truth(v->json()) != is_and) return v;
        last = std::move(v).value();
      }
      return last;
    }
    std::vector<Value> args;
    args.reserve(count);
    for (size_t n = 0; n < count; ++n) {
      auto v = arg(n);
      if (!v.ok()) return v;
      args.push_back(std::move(v).value());
    }
    auto result = fn->call(args);
    // Function errors get the pipeline's name appended, as in " (value of .user.name)".
    if (!result.ok()) return Fail(head.pos, result.error() + " (value of " + label + ")");
    return result;
  }

  Result<Value> Eval(const Operand& op, const Value& dot) {
    switch (op.kind) {
      case Operand::kLiteral: return Value::Own(op.literal);
      case Operand::kPipeline: return Pipe(*op.sub, dot);
      case Operand::kField: return Follow(op, dot, ".");
      case Operand::kVariable: {
        // The search starts at the top of the stack, so the innermost binding of a name shadows
        // outer ones.
        auto var = std::find_if(vars_.rbegin(), vars_.rend(), [&](const auto& v) { return v.first == op.name; });
        if (var == vars_.rend()) return Fail(op.pos, "undefined variable " + op.name);
        return Follow(op, var->second, op.name);
      }
      case Operand::kFunction: break;  // the parser allows functions only at the head
    }
    return Fail(op.pos, "function used as a value");
  }

  // Walks the field path from `base`; a missing field is an error.
  Result<Value> Follow(const Operand& op, const Value& base, const std::string& start) {
    const Json* at = &base.json();
    std::string where = start;
    // `where` grows with each field for error messages: "." becomes ".user" and then ".user.name",
    // and "$peer" becomes "$peer.key".
    for (const std::string& field : op.path) {
      if (!at->is_object()) {
        return Fail(op.pos, "cannot take field \"" + field + "\" of a " + KindName(*at) + " (" + where + ")");
      }
      const auto it = at->find(field);
      if (it == at->end()) return Fail(op.pos, "no field \"" + field + "\" in " + where);
      at = &*it;
      where += (where.back() == '.' ? "" : ".") + field;
    }
    // An empty path returns the base itself. Otherwise a borrowed base gives a borrowed view of
    // the field, and an owned base gives a copy of it.
    if (base.borrowed() || op.path.empty()) {
      if (op.path.empty()) return base;
      return Value::Borrow(*at);
    }
    return Value::Own(*at);
  }

  std::string_view name_;
  ShellScanner scanner_;
  std::vector<std::pair<std::string, Value>> vars_;
};

}  // namespace

Result<std::string> Evaluate(std::string_view name, const std::vector<Node>& nodes, const Json& data, Pos end) {
  Evaluator evaluator(name, data);
  std::string out;
  const Value root = Value::Borrow(data);
  // The root serves both as "$" and as the first dot. Finish, which checks the scanner's state at
  // the template's end, runs only after the whole tree has rendered without error.
  if (Status status = evaluator.Walk(nodes, root, out); !status.ok()) return status.AsError();
  if (Status status = evaluator.Finish(end); !status.ok()) return status.AsError();
  return out;
}

}  // namespace brenlo::install::template_detail
