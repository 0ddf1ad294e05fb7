// Follows the here-documents of a template's text to tell, for every insertion,
// whether it stands in shell code or in the body of a here-document, and whether that
// here-document's word is quoted (body taken literally) or not (body expanded).
#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "install/template/parser.h"

namespace brenlo::install::template_detail {
namespace {

struct Heredoc {
  std::string word;  // the terminator line
  bool quoted = false;
  bool strip_tabs = false;  // <<- also strips leading tabs from the terminator line
};

bool EndsWord(char c) {
  return c == ' ' || c == '\t' || c == ';' || c == '|' || c == '&' || c == '<' || c == '>' || c == '(' ||
         c == ')';
}

// The here-documents that a line of shell code opens, in order. A comment line opens
// none; "<<<" is a here-string; a word starting with a digit is taken for an
// arithmetic shift.
std::deque<Heredoc> FindOpeners(std::string_view line) {
  std::deque<Heredoc> found;
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return found;
  for (size_t i = line.find("<<"); i != std::string_view::npos; i = line.find("<<", i + 2)) {
    if (i + 2 < line.size() && line[i + 2] == '<') {
      i += 1;
      continue;
    }
    Heredoc doc;
    size_t k = i + 2;
    if (k < line.size() && line[k] == '-') {
      doc.strip_tabs = true;
      ++k;
    }
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    std::string word;
    while (k < line.size() && !EndsWord(line[k])) {
      const char c = line[k++];
      if (c == '\'' || c == '"') {
        doc.quoted = true;
        const size_t close = line.find(c, k);
        const size_t stop = close == std::string_view::npos ? line.size() : close;
        word.append(line.substr(k, stop - k));
        k = stop == line.size() ? stop : stop + 1;
      } else if (c == '\\') {
        doc.quoted = true;
      } else {
        word += c;
      }
    }
    if (word.empty() || (word[0] >= '0' && word[0] <= '9')) continue;
    doc.word = std::move(word);
    found.push_back(std::move(doc));
  }
  return found;
}

class Tracker {
 public:
  Place place() const {
    if (!body_) return Place::kShell;
    return body_->quoted ? Place::kQuotedHeredoc : Place::kHeredoc;
  }

  void Text(std::string_view text) {
    for (const char c : text) {
      if (c == '\n') {
        EndLine();
      } else {
        line_ += c;
      }
    }
  }

  // An insertion: its output is unknown, so its line cannot be a terminator line.
  void Insertion() { dynamic_ = true; }

 private:
  void EndLine() {
    if (body_) {
      std::string_view line = line_;
      if (body_->strip_tabs) line.remove_prefix(std::min(line.size(), line.find_first_not_of('\t')));
      if (!dynamic_ && line == body_->word) body_.reset();
    } else {
      for (auto& doc : FindOpeners(line_)) pending_.push_back(std::move(doc));
    }
    if (!body_ && !pending_.empty()) {
      body_ = std::move(pending_.front());
      pending_.pop_front();
    }
    line_.clear();
    dynamic_ = false;
  }

  std::string line_;
  bool dynamic_ = false;
  std::optional<Heredoc> body_;
  std::deque<Heredoc> pending_;
};

void Walk(std::vector<Node>& nodes, Tracker& tracker) {
  for (Node& node : nodes) {
    switch (node.kind) {
      case Node::kText:
        tracker.Text(node.text);
        break;
      case Node::kAction:
        node.place = tracker.place();
        tracker.Insertion();
        break;
      case Node::kIf:
      case Node::kRange:
        for (Branch& branch : node.branches) Walk(branch.body, tracker);
        Walk(node.body, tracker);
        Walk(node.else_body, tracker);
        break;
    }
  }
}

}  // namespace

void MarkPlaces(std::vector<Node>& nodes) {
  Tracker tracker;
  Walk(nodes, tracker);
}

}  // namespace brenlo::install::template_detail
