// Reads bash text the way bash splits it into quotes, expansions, comments and
// here-documents, far enough to tell where an insertion stands and to notice when a
// value would change the script around it.
//
// The same scanner serves twice. When a template is parsed, it reads the template's
// text with every insertion left open, so that each encoder can be checked against its
// place before any value exists. When a template is rendered, it reads the script as
// it is produced, with the real inserted text, and refuses a value that lands
// somewhere else than an encoder allows, or that would form a here-document's end line.
//
// It understands what the step scripts use: quotes ('...', "...", $'...'), escapes and
// line continuations, comments, $(...), (...), <(...), ${...}, $((...)) and ((...)),
// case patterns, and here-documents (<<WORD, <<-WORD, quoted words, several per line).
// Whatever it cannot read with certainty is refused with a message: backquotes,
// $[...], quotes or braces inside ${...}, quotes inside arithmetic, here-documents
// inside here-documents, here-document words that are not plain names, a line of an
// expanding here-document that ends in a backslash, and a line break inside quotes
// while a here-document waits for its body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "install/template/ast.h"

namespace brenlo::install::template_detail {

class ShellScanner {
 public:
  // kTemplate: an insertion's text is unknown, so a line holding one is never taken
  // for a here-document's end line. kRendered: the inserted text is known, and a line
  // holding one that equals the end word is an error.
  enum class Mode { kTemplate, kRendered };

  ShellScanner(std::string_view name, Mode mode) : name_(name), mode_(mode) { frames_.push_back({}); }

  // Literal script text that starts at `pos` of the template. Errors are located
  // messages ("NAME:LINE:COL: ...").
  Status Text(std::string_view text, Pos pos);

  // An insertion at `pos`: the place where its text stands, or why nothing may be
  // inserted here. `label` names the value in errors (".user.name"); `text` is the
  // inserted text in kRendered mode and ignored in kTemplate mode.
  Result<Place> Insertion(std::string_view text, std::string_view label, Pos pos);

  // The end of the script: everything opened must be closed.
  Status Finish(Pos pos);

  // The state after either of two branches of a template: what bash cannot tell
  // apart afterwards becomes unknown, and branches that leave the script in really
  // different states (one inside a quote or a here-document, one not) are an error.
  static Result<ShellScanner> Merge(const ShellScanner& a, const ShellScanner& b, Pos pos);

  std::string_view name() const { return name_; }

  // Same reading state (positions aside).
  bool SameState(const ShellScanner& other) const;

 private:
  enum class Kind : uint8_t {
    kShell,        // the script's top level
    kSubshell,     // (...): shell code closed by )
    kCommandSub,   // $(...), <(...), >(...): shell code closed by ), a word goes on after it
    kSingle,       // '...'
    kDouble,       // "..."
    kAnsiC,        // $'...'
    kParam,        // ${...}
    kArith,        // $((...)) and ((...))
    kComment,      // # up to the line break
    kHeredocWord,  // the word after << while it is read
    kBody,         // body of a here-document whose word is unquoted (expanded)
    kQuotedBody,   // body of a here-document with a quoted word (literal)
  };
  enum class Tri : uint8_t { kNo, kYes, kUnknown };

  struct Heredoc {
    std::string word;
    bool quoted = false;
    bool strip_tabs = false;
    bool operator==(const Heredoc&) const = default;
  };

  struct Frame {
    Kind kind = Kind::kShell;
    int cases = 0;    // shell frames: open case statements (their patterns end with ")")
    int parens = 0;   // kArith: open "(" inside the expression
    char quote = 0;   // kHeredocWord: the quote being read, if any
    bool started = false;  // kHeredocWord: a character of the word was read
    Heredoc doc;      // kHeredocWord: the word read so far; bodies: their here-document
    bool operator==(const Frame&) const = default;
  };

  // Characters held back until the next one tells what they start.
  enum class Pending : uint8_t {
    kNone,
    kDollar,       // $
    kDollarParen,  // $(  (a second "(" makes arithmetic)
    kParen,        // (   (a second "(" makes arithmetic)
    kLess,         // <
    kLessLess,     // <<  (a third "<" makes a here-string, "-" strips tabs)
    kGreater,      // >   (">(" is a process substitution)
    kArithClose,   // ) at depth 0 of arithmetic: the next must be ) too
  };

  Frame& Top() { return frames_.back(); }
  const Frame& Top() const { return frames_.back(); }
  bool IsShellCode(Kind kind) const {
    return kind == Kind::kShell || kind == Kind::kSubshell || kind == Kind::kCommandSub;
  }
  bool InBody() const;
  bool InExpandingBody() const;
  void ResetLine();
  void WordChar(char c);
  Status CloseParen();
  Status BeginHeredocWord(bool strip_tabs);
  Status LiteralChar(char c, Kind kind);

  Error Fail(std::string_view message) const;
  void Push(Kind kind);
  void Pop();

  Status Char(char c);
  Status ResolvePending(char c, bool* consumed);
  Status ShellChar(char c);
  Status DoubleChar(char c);
  Status ParamChar(char c);
  Status ArithChar(char c);
  Status HeredocWordChar(char c);
  Status BodyChar(char c);
  Status Dollar(char c, bool* consumed);
  Status LineBreak();
  Status EndOfBodyLine(bool* ended);
  Status EndWord();
  void StartNextBody();

  std::string_view name_;
  Mode mode_;
  Pos pos_;  // of the character being read
  std::vector<Frame> frames_;
  std::vector<Heredoc> pending_docs_;  // opened on the current line, bodies not begun
  Pending pending_ = Pending::kNone;
  bool escape_ = false;  // the previous character was an unescaped backslash

  // Words of shell code: comments start only at a word's start, and "case" only where
  // a command starts.
  Tri word_start_ = Tri::kYes;
  Tri command_start_ = Tri::kYes;
  bool in_word_ = false;
  std::string word_;
  bool word_plain_ = true;  // no quote, expansion or insertion in the word

  // The raw line while a here-document body is read, to find its end line.
  std::string line_;
  bool line_inserted_ = false;  // an insertion stands on the line
  bool line_unknown_ = false;   // branches of the template made it differ
  std::string line_label_;      // the last insertion on the line, for the error
  bool raw_backslash_ = false;  // expanding body: the line so far ends in an odd run of backslashes
};

}  // namespace brenlo::install::template_detail
