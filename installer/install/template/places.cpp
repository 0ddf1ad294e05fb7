// Reads a template's text with the shell scanner to tell, for every insertion, where
// it will stand in the script: shell code, quotes, arithmetic, or the body of a
// here-document (expanded or literal). The branches of {{if}} and the body of
// {{range}} must leave the script in the same reading state, so that every rendering
// agrees with what was checked here.
#include "install/template/lexer.h"
#include "install/template/parser.h"
#include "install/template/shell_scanner.h"

namespace brenlo::install::template_detail {
namespace {

Status Walk(std::vector<Node>& nodes, ShellScanner& scanner);

Status WalkIf(Node& node, ShellScanner& scanner) {
  std::optional<ShellScanner> out;
  for (Branch& branch : node.branches) {
    ShellScanner after = scanner;
    if (Status s = Walk(branch.body, after); !s.ok()) return s;
    if (!out) {
      out = std::move(after);
      continue;
    }
    auto merged = ShellScanner::Merge(*out, after, node.pos);
    if (!merged.ok()) return merged.AsError();
    out = std::move(merged).value();
  }
  ShellScanner after_else = scanner;
  if (Status s = Walk(node.else_body, after_else); !s.ok()) return s;
  auto merged = ShellScanner::Merge(*out, after_else, node.pos);
  if (!merged.ok()) return merged.AsError();
  scanner = std::move(merged).value();
  return {};
}

// The body may run any number of times: read it until the state at its start no
// longer changes (merging only ever turns facts into "unknown", so this ends fast).
Status WalkRange(Node& node, ShellScanner& scanner) {
  ShellScanner start = scanner;
  for (int round = 0;; ++round) {
    ShellScanner after = start;
    if (Status s = Walk(node.body, after); !s.ok()) return s;
    auto merged = ShellScanner::Merge(start, after, node.pos);
    if (!merged.ok()) return merged.AsError();
    if (merged->SameState(start)) break;
    if (round == 3) return Error{Located(scanner.name(), node.pos, "{{range}} does not leave the script in a steady state")};
    start = std::move(merged).value();
  }
  ShellScanner after_else = scanner;
  if (Status s = Walk(node.else_body, after_else); !s.ok()) return s;
  auto merged = ShellScanner::Merge(start, after_else, node.pos);
  if (!merged.ok()) return merged.AsError();
  scanner = std::move(merged).value();
  return {};
}

Status Walk(std::vector<Node>& nodes, ShellScanner& scanner) {
  for (Node& node : nodes) {
    Status status;
    switch (node.kind) {
      case Node::kText: status = scanner.Text(node.text, node.pos); break;
      case Node::kAction: {
        auto place = scanner.Insertion({}, DescribeValue(node.pipe), node.pos);
        if (!place.ok()) return place.AsError();
        node.place = *place;
        break;
      }
      case Node::kIf: status = WalkIf(node, scanner); break;
      case Node::kRange: status = WalkRange(node, scanner); break;
    }
    if (!status.ok()) return status;
  }
  return {};
}

}  // namespace

Status MarkPlaces(std::string_view name, std::vector<Node>& nodes, Pos end) {
  ShellScanner scanner(name, ShellScanner::Mode::kTemplate);
  if (Status s = Walk(nodes, scanner); !s.ok()) return s;
  return scanner.Finish(end);
}

}  // namespace brenlo::install::template_detail
