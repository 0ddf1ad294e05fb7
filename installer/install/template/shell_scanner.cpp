/*
 * Implements the scanner as a stack of frames (shell code, quotes, expansions, comments, a
 * here-document word, a body), with the bottom frame always top-level shell code. Text feeds one
 * character at a time to Char. Char records body lines, resolves a held-back character, checks for
 * a body's end line, then dispatches on the top frame's kind. A here-document word is read in its
 * own frame and queued in pending_docs_. Its body frame is pushed at the next line break of shell
 * code and popped when a line equals its word. Insertion, Finish, SameState and Merge read or
 * combine this same state.
 */
#include "install/template/shell_scanner.h"

#include <algorithm>
#include <array>

#include "install/template/lexer.h"

namespace brenlo::install::template_detail {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a word in shell code.
bool IsMeta(char c) {
  // The line break counts too, so a word also ends at the end of a line; '#', quotes and '$' never
  // reach this test because ShellChar handles them first.
  return IsBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
         c == '>';
}

bool IsPlainName(std::string_view word) {
  // The first character must be a letter or '_', the rest letters, digits or '_': "EOF" and "_x1"
  // pass, "1A" and an empty word fail.
  if (word.empty() || !((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z') || word[0] == '_')) {
    return false;
  }
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Reserved words after which a command still starts ("if case ...", "then case ...").
bool KeepsCommandStart(std::string_view word) {
  // EndWord keeps command_start_ after these words, so in "if case $x in" or "! case" the "case"
  // is still counted as starting a statement.
  static constexpr std::array<std::string_view, 10> kWords{"if", "then", "else", "elif", "do",
                                                           "while", "until", "!", "{", "time"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

}  // namespace

// ---- bookkeeping -----------------------------------------------------------------------

bool ShellScanner::InBody() const {
  // Scans every frame, not just the top, because quotes and expansions opened inside a body are
  // stacked above the body frame.
  return std::any_of(frames_.begin(), frames_.end(),
                     [](const Frame& f) { return f.kind == Kind::kBody || f.kind == Kind::kQuotedBody; });
}

bool ShellScanner::InExpandingBody() const {
  return std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return f.kind == Kind::kBody; });
}

// pos_ is the position of the character being read, or the position given to Insertion or Finish,
// so each error points at the offending spot.
Error ShellScanner::Fail(std::string_view message) const { return Error{Located(name_, pos_, message)}; }

// Entering shell code starts a fresh command: the first character read begins a new word, and
// "case" or "#" there is recognized.
void ShellScanner::Push(Kind kind) {
  Frame frame;
  frame.kind = kind;
  frames_.push_back(frame);
  if (IsShellCode(kind)) {
    word_start_ = Tri::kYes;
    command_start_ = Tri::kYes;
    in_word_ = false;
  }
}

// After the pop, Top() is the enclosing frame; only its being shell code decides whether word
// tracking is updated.
void ShellScanner::Pop() {
  const Kind closed = Top().kind;
  frames_.pop_back();
  if (!IsShellCode(Top().kind)) return;
  // A closed subshell leaves a word start but no command start, so "(a) case" does not count
  // "case". A comment keeps whatever command_start_ held when the '#' was read.
  if (closed == Kind::kSubshell || closed == Kind::kComment) {
    word_start_ = Tri::kYes;
    command_start_ = closed == Kind::kComment ? command_start_ : Tri::kNo;
    return;
  }
  // A quote or an expansion closes inside a word, which goes on after it.
  in_word_ = true;
  word_plain_ = false;
  word_start_ = Tri::kNo;
}

// Called when a body begins and after each finished body line, so line_ always holds just the
// current raw line.
void ShellScanner::ResetLine() {
  line_.clear();
  line_inserted_ = false;
  line_unknown_ = false;
  line_label_.clear();
  raw_backslash_ = false;
}

// Bodies begin in the order their << appeared: for "cat <<A; cat <<B" the body of A is read first,
// and B's starts after A's end line.
void ShellScanner::StartNextBody() {
  if (pending_docs_.empty()) return;
  Frame body;
  body.kind = pending_docs_.front().quoted ? Kind::kQuotedBody : Kind::kBody;
  body.doc = std::move(pending_docs_.front());
  pending_docs_.erase(pending_docs_.begin());
  frames_.push_back(std::move(body));
  ResetLine();
}

// ---- reading ---------------------------------------------------------------------------

Status ShellScanner::Text(std::string_view text, Pos pos) {
  // The position advances after each character, so Fail inside Char points at the character
  // itself.
  pos_ = pos;
  for (const char c : text) {
    if (Status s = Char(c); !s.ok()) return s;
    if (c == '\n') {
      ++pos_.line;
      pos_.col = 1;
    } else {
      ++pos_.col;
    }
  }
  return {};
}

Status ShellScanner::Char(char c) {
  // The raw line is recorded first, whatever frame is on top, because bash compares the whole
  // unprocessed line with the end word; the line break itself is not stored.
  if (InBody() && c != '\n') line_ += c;
  if (InExpandingBody()) {
    if (c == '\\') {
      // Backslashes toggle the parity: "a\\" ends even and passes, "a\" ends odd and is refused at
      // the line break.
      raw_backslash_ = !raw_backslash_;
    } else {
      if (c == '\n' && raw_backslash_) {
        return Fail("a line of a here-document that expands its text may not end with a backslash");
      }
      raw_backslash_ = false;
    }
  }
  if (pending_ != Pending::kNone) {
    bool consumed = false;
    // A held-back character is settled by this one; if it is not consumed, c is read normally in
    // whatever frame the resolution left on top.
    if (Status s = ResolvePending(c, &consumed); !s.ok() || consumed) return s;
  }
  if (c == '\n' && InBody()) {
    bool ended = false;
    // The end-line check comes before dispatch, so the line break that closes a body is not also
    // read as body text.
    if (Status s = EndOfBodyLine(&ended); !s.ok() || ended) return s;
  }
  switch (Top().kind) {
    case Kind::kShell:
    case Kind::kSubshell:
    case Kind::kCommandSub: return ShellChar(c);
    case Kind::kDouble: return DoubleChar(c);
    case Kind::kParam: return ParamChar(c);
    case Kind::kArith: return ArithChar(c);
    case Kind::kHeredocWord: return HeredocWordChar(c);
    case Kind::kBody: return BodyChar(c);
    case Kind::kSingle:
    case Kind::kAnsiC:
    case Kind::kComment:
    case Kind::kQuotedBody: return LiteralChar(c, Top().kind);
  }
  return {};
}

// Quotes and comments whose text is taken as it is (an escape aside in $'...').
Status ShellScanner::LiteralChar(char c, Kind kind) {
  // In $'...' the escaped character is skipped, so \' does not close the quote.
  if (kind == Kind::kAnsiC && escape_) {
    escape_ = false;
    return {};
  }
  if (c == '\n') {
    if (kind == Kind::kComment) {
      // The comment ends here and the line break is handed to ShellChar, so it still starts a
      // command and any waiting here-document body.
      Pop();
      return ShellChar(c);
    }
    if (kind != Kind::kQuotedBody && !pending_docs_.empty()) {
      return Fail("a line break inside quotes while a here-document waits for its body");
    }
    return {};
  }
  if (kind == Kind::kAnsiC && c == '\\') {
    escape_ = true;
  } else if ((kind == Kind::kSingle || kind == Kind::kAnsiC) && c == '\'') {
    Pop();
  }
  return {};
}

// Characters held back by the previous one: $, $(, (, <, <<, > and the first ) that
// closes arithmetic.
Status ShellScanner::ResolvePending(char c, bool* consumed) {
  // The pending state is cleared before it is handled, so a handler can set a new one, as "<<"
  // does.
  const Pending pending = std::exchange(pending_, Pending::kNone);
  switch (pending) {
    case Pending::kNone: break;
    case Pending::kDollar: return Dollar(c, consumed);
    case Pending::kDollarParen:
      *consumed = c == '(';
      // "$((" opens arithmetic; "$(ls" opens a command substitution and leaves 'l' unconsumed, to
      // be read inside it.
      Push(*consumed ? Kind::kArith : Kind::kCommandSub);
      break;
    case Pending::kParen:
      *consumed = c == '(';
      Push(*consumed ? Kind::kArith : Kind::kSubshell);
      break;
    case Pending::kLess:
      // "<<" waits for a third character; "<(" is a process substitution; any other character
      // leaves a plain redirection and is read normally.
      if (c == '<') {
        pending_ = Pending::kLessLess;
        *consumed = true;
      } else if (c == '(') {
        Push(Kind::kCommandSub);
        *consumed = true;
      }
      break;
    case Pending::kGreater:
      if (c == '(') {
        Push(Kind::kCommandSub);
        *consumed = true;
      }
      break;
    case Pending::kLessLess:
      if (c == '<') {  // a here-string: its word is ordinary shell code
        *consumed = true;
        break;
      }
      *consumed = c == '-';
      return BeginHeredocWord(*consumed);
    case Pending::kArithClose:
      // A ')' at depth 0 of arithmetic must be followed by another: "$((1+2))" closes on the
      // second ')'.
      if (c != ')') return Fail("expected )) to close the arithmetic");
      Pop();
      *consumed = true;
      break;
  }
  return {};
}

Status ShellScanner::BeginHeredocWord(bool strip_tabs) {
  // Refused because only one body line is tracked at a time, in line_.
  if (InBody()) return Fail("a here-document inside a here-document is not supported");
  Push(Kind::kHeredocWord);
  Top().doc.strip_tabs = strip_tabs;
  return {};
}

Status ShellScanner::Dollar(char c, bool* consumed) {
  const bool shell = IsShellCode(Top().kind);
  *consumed = true;
  // Every branch first assumes c is consumed; the fallthrough below withdraws that, so "$x" lets
  // 'x' be read as an ordinary character.
  switch (c) {
    case '(': pending_ = Pending::kDollarParen; return {};
    case '{': Push(Kind::kParam); return {};
    case '[': return Fail("$[...] is not supported; use $((...))");
    case '\'':
      // $'...' and $"..." are recognized only in shell code; inside "..." or a body the quote
      // after $ is left for the current frame, which treats it as ordinary text.
      if (shell) {
        Push(Kind::kAnsiC);
        return {};
      }
      break;
    case '"':
      if (shell) {
        Push(Kind::kDouble);
        return {};
      }
      break;
    default: break;
  }
  *consumed = false;
  return {};
}

void ShellScanner::WordChar(char c) {
  // A new word starts when a word start is possible or no word is open. It is plain only if the
  // start is certain or nothing was open, so after a merge that made word_start_ unknown inside a
  // word, the word cannot count as a keyword.
  if (word_start_ != Tri::kNo || !in_word_) {
    word_.clear();
    word_plain_ = word_start_ == Tri::kYes || !in_word_;
  }
  in_word_ = true;
  word_ += c;
  word_start_ = Tri::kNo;
}

// A word of shell code ended: "case" and "esac" change how ")" reads.
Status ShellScanner::EndWord() {
  // Any word clears the command start unless it is a reserved word that keeps it; only a plain
  // word is tested as a keyword.
  if (!in_word_) return {};
  in_word_ = false;
  const Tri was_command = command_start_;
  command_start_ = Tri::kNo;
  if (!word_plain_) return {};
  if (word_ == "case") {
    // "case" counts only at a certain command start; "echo case" does not, and an unknown start is
    // refused because it would change how later ')' read.
    if (was_command == Tri::kUnknown) return Fail("cannot tell whether \"case\" starts a statement here");
    if (was_command == Tri::kYes) ++Top().cases;
  } else if (word_ == "esac" && Top().cases > 0) {
    --Top().cases;
  } else if (was_command != Tri::kNo && KeepsCommandStart(word_)) {
    command_start_ = was_command;
  }
  return {};
}

Status ShellScanner::CloseParen() {
  Frame& top = Top();
  // While a case statement is open in this frame, every ')' ends a pattern: in "case $x in a)
  // echo", "echo" starts a command. A "(" opens its own frame with no cases, so its ')' still
  // closes it.
  if (top.cases > 0) {  // the end of a case pattern
    word_start_ = Tri::kYes;
    command_start_ = Tri::kYes;
    return {};
  }
  if (top.kind == Kind::kShell) return Fail("unmatched )");
  Pop();
  return {};
}

Status ShellScanner::ShellChar(char c) {
  // Backslash plus line break adds nothing and keeps the word open; any other escaped character
  // makes the word non-plain, so "\case" is not a keyword.
  if (escape_) {  // an escaped character is part of a word; \ + line break joins lines
    escape_ = false;
    if (c != '\n') {
      WordChar(c);
      word_plain_ = false;
    }
    return {};
  }
  switch (c) {
    case '\\': escape_ = true; return {};
    case '\'':
    case '"':
      // The quote belongs to the current word, which then goes on inside the quote frame.
      WordChar(c);
      Push(c == '\'' ? Kind::kSingle : Kind::kDouble);
      return {};
    case '$':
      WordChar(c);
      word_plain_ = false;
      pending_ = Pending::kDollar;
      return {};
    case '`': return Fail("backquotes are not supported; use $(...)");
    case '#':
      // '#' starts a comment only at a word start: "a#b" stays one word, and after a merge the
      // start may be unknown, which is refused.
      if (word_start_ == Tri::kUnknown) return Fail("cannot tell whether # starts a comment here");
      if (word_start_ == Tri::kYes) {
        if (Status s = EndWord(); !s.ok()) return s;
        Push(Kind::kComment);
        return {};
      }
      WordChar(c);
      return {};
    default: break;
  }
  if (!IsMeta(c)) {
    WordChar(c);
    return {};
  }
  // A meta character ends the word and leaves a word start, before any held-back handling of '<',
  // '>' or '('.
  if (Status s = EndWord(); !s.ok()) return s;
  word_start_ = Tri::kYes;
  switch (c) {
    case '<': pending_ = Pending::kLess; return {};
    case '>': pending_ = Pending::kGreater; return {};
    case '(': pending_ = Pending::kParen; return {};
    case ')': return CloseParen();
    case ';':
    case '&':
    case '|': command_start_ = Tri::kYes; return {};
    case '\n':
      // A line break in shell code is where the bodies of here-documents queued on this line
      // begin.
      command_start_ = Tri::kYes;
      StartNextBody();
      return {};
    default: return {};  // blanks
  }
}

Status ShellScanner::DoubleChar(char c) {
  // Escaped characters are skipped, so \" and \$ neither close the quote nor open an expansion.
  if (escape_) {
    escape_ = false;
    return {};
  }
  switch (c) {
    case '\\': escape_ = true; return {};
    case '"': Pop(); return {};
    // Through Dollar, "${" and "$(" open inside double quotes, while "$'" and "$\"" do not.
    case '$': pending_ = Pending::kDollar; return {};
    case '`': return Fail("backquotes are not supported; use $(...)");
    case '\n':
      if (!pending_docs_.empty()) return Fail("a line break inside quotes while a here-document waits for its body");
      return {};
    default: return {};
  }
}

Status ShellScanner::ParamChar(char c) {
  if (escape_) {
    escape_ = false;
    return {};
  }
  switch (c) {
    case '\\': escape_ = true; return {};
    // A nested $ is allowed, as in ${a:-$b}; the first '}' closes the expansion, which is why
    // quotes and inner braces are refused.
    case '}': Pop(); return {};
    case '$': pending_ = Pending::kDollar; return {};
    case '\'':
    case '"': return Fail("quotes inside ${...} are not supported");
    case '{': return Fail("braces inside ${...} are not supported");
    case '`': return Fail("backquotes are not supported; use $(...)");
    case '\n':
      if (!pending_docs_.empty()) return Fail("a line break inside ${...} while a here-document waits for its body");
      return {};
    default: return {};
  }
}

Status ShellScanner::ArithChar(char c) {
  switch (c) {
    // Parentheses inside the expression are counted: in "$((a*(b+1)))" the inner pair returns to
    // depth 0, then "))" closes the arithmetic.
    case '(': ++Top().parens; return {};
    case ')':
      if (Top().parens > 0) {
        --Top().parens;
      } else {
        pending_ = Pending::kArithClose;
      }
      return {};
    case '$': pending_ = Pending::kDollar; return {};
    case '\'':
    case '"':
    case '\\': return Fail("quotes and backslashes inside arithmetic are not supported");
    case '`': return Fail("backquotes are not supported; use $(...)");
    case '\n':
      if (!pending_docs_.empty()) return Fail("a line break inside arithmetic while a here-document waits for its body");
      return {};
    default: return {};
  }
}

Status ShellScanner::HeredocWordChar(char c) {
  Frame& f = Top();
  // A quoted part adds its characters without the quotes: <<'EOF' and <<"EOF" both give the word
  // EOF, marked quoted.
  if (f.quote != 0) {
    if (c == '\n') return Fail("a here-document word may not hold a line break");
    if (c == f.quote) {
      f.quote = 0;
    } else {
      f.doc.word += c;
    }
    return {};
  }
  if (escape_) {
    escape_ = false;
    f.doc.word += c;
    return {};
  }
  // Blanks before the word are skipped, so "<< EOF" reads as "<<EOF".
  if (!f.started && IsBlank(c)) return {};
  if (IsMeta(c)) {
    // The finished word is queued and the frame dropped directly rather than through Pop, so no
    // word is left open; the meta character is then re-read as shell code, so "<<EOF" followed by
    // a line break starts the body at once.
    if (!IsPlainName(f.doc.word)) return Fail("a here-document word must be a plain name like EOF");
    pending_docs_.push_back(std::move(f.doc));
    frames_.pop_back();
    in_word_ = false;
    word_start_ = Tri::kYes;
    return ShellChar(c);
  }
  f.started = true;
  switch (c) {
    case '\'':
    case '"':
      f.quote = c;
      f.doc.quoted = true;
      return {};
    case '\\':
      escape_ = true;
      // Any quote or backslash in the word makes the body literal, as in bash: <<\EOF gives a
      // kQuotedBody.
      f.doc.quoted = true;
      return {};
    case '$':
    case '`': return Fail("a here-document word must be a plain name like EOF");
    default: f.doc.word += c; return {};
  }
}

// The body of an expanding here-document: $ and \ keep their meaning, quotes do not.
Status ShellScanner::BodyChar(char c) {
  // Escaped characters are skipped, so \$ stays text; quotes are ordinary characters here.
  if (escape_) {
    escape_ = false;
    return {};
  }
  switch (c) {
    case '\\': escape_ = true; return {};
    case '$': pending_ = Pending::kDollar; return {};
    case '`': return Fail("backquotes are not supported; use $(...)");
    default: return {};
  }
}

// A line of a here-document body is complete: is it the end line?
Status ShellScanner::EndOfBodyLine(bool* ended) {
  // The body frame may lie below quotes or expansions opened on the line, so it is searched for
  // rather than taken from the top.
  const auto body = std::find_if(frames_.begin(), frames_.end(), [](const Frame& f) {
    return f.kind == Kind::kBody || f.kind == Kind::kQuotedBody;
  });
  const Heredoc& doc = body->doc;
  std::string_view line = line_;
  // With <<- leading tabs are removed: "\t\tEOF" matches EOF. A line of only tabs gives npos,
  // which min turns into removing all of it.
  if (doc.strip_tabs) line.remove_prefix(std::min(line.size(), line.find_first_not_of('\t')));
  const bool matches = line == doc.word;
  const bool inserted = line_inserted_;
  const bool unknown = line_unknown_;
  const std::string label = line_label_;
  // The line's facts are copied before the reset, so the next line always starts empty whatever is
  // decided below.
  ResetLine();
  if (!matches) return {};
  // A line that matches only together with an insertion is never taken as the end: in kRendered
  // mode it is refused, and in kTemplate mode the body goes on.
  if (inserted) {
    if (mode_ == Mode::kRendered) {
      return Fail("the value of " + label + " would end the here-document " + doc.word + " early");
    }
    return {};  // unknown text: checked again when the script is rendered
  }
  // A line that differed between branches is not taken as the end either.
  if (unknown) return {};
  // The end line counts only if nothing is open above the body, such as a $( still unclosed on the
  // line.
  if (body + 1 != frames_.end()) {
    return Fail("the here-document " + doc.word + " ends inside an unclosed quote or expansion");
  }
  frames_.pop_back();
  escape_ = false;
  *ended = true;
  // The next queued here-document, if any, starts its body on the following line.
  StartNextBody();
  return {};
}

Result<Place> ShellScanner::Insertion(std::string_view text, std::string_view label, Pos pos) {
  pos_ = pos;
  // An insertion settles a held-back character as the next character would: after "$(" or "(" it
  // sits in a new command substitution or subshell, while a pending '<' or '>' is dropped as a
  // plain redirection.
  switch (std::exchange(pending_, Pending::kNone)) {
    case Pending::kDollar: return Fail("an insertion cannot follow $");
    case Pending::kDollarParen: Push(Kind::kCommandSub); break;
    case Pending::kParen: Push(Kind::kSubshell); break;
    case Pending::kLessLess: return Fail("an insertion cannot be a here-document word");
    case Pending::kArithClose: return Fail("expected )) to close the arithmetic");
    default: break;
  }
  if (escape_) return Fail("an insertion cannot follow a backslash");
  // A line break in an inserted value could start a body or end a line early, so rendered values
  // may not hold one.
  if (mode_ == Mode::kRendered && text.find('\n') != std::string_view::npos) {
    return Fail("the value of " + std::string(label) + " holds a line break");
  }
  Place place = Place::kShell;
  switch (Top().kind) {
    case Kind::kShell:
    case Kind::kSubshell:
    case Kind::kCommandSub:
    // Inside a comment the place counts as shell code.
    case Kind::kComment: place = Place::kShell; break;
    case Kind::kSingle:
    case Kind::kDouble:
    case Kind::kAnsiC:
    case Kind::kParam: place = Place::kQuoted; break;
    case Kind::kArith: place = Place::kArith; break;
    case Kind::kBody: place = Place::kHeredoc; break;
    case Kind::kQuotedBody: place = Place::kQuotedHeredoc; break;
    case Kind::kHeredocWord: return Fail("an insertion cannot be a here-document word");
  }
  // In shell code the insertion joins the current word and makes it non-plain, so a later "#" on
  // that word is no comment and the word is never a keyword.
  if (IsShellCode(Top().kind)) {
    in_word_ = true;
    word_plain_ = false;
    word_start_ = Tri::kNo;
  }
  if (InBody()) {
    line_inserted_ = true;
    line_label_ = std::string(label);
    if (mode_ == Mode::kRendered) {
      // The real text joins the raw line, so it can be compared with the end word, and its
      // backslashes update the parity exactly as typed characters would.
      line_.append(text);
      if (InExpandingBody()) {
        for (const char c : text) raw_backslash_ = c == '\\' ? !raw_backslash_ : false;
      }
    } else {
      raw_backslash_ = false;  // no encoder leaves a lone backslash at its end
    }
  }
  return place;
}

Status ShellScanner::Finish(Pos pos) {
  pos_ = pos;
  // A held "$", "<" or ">" at the very end is accepted; an open "(" or a bare "<<" is not.
  switch (std::exchange(pending_, Pending::kNone)) {
    case Pending::kDollarParen:
    case Pending::kParen: return Fail("unclosed (");
    case Pending::kLessLess: return Fail("<< without a here-document word");
    case Pending::kArithClose: return Fail("expected )) to close the arithmetic");
    default: break;
  }
  // A comment may end with the script rather than with a line break.
  if (Top().kind == Kind::kComment) frames_.pop_back();
  if (Top().kind == Kind::kHeredocWord) {
    // An unfinished word is completed with a line break. For "cat <<EOF" at the end this queues
    // EOF, opens its body, and the switch below reports that it has no end line.
    if (Status s = HeredocWordChar('\n'); !s.ok()) return s;
  }
  if (!pending_docs_.empty()) return Fail("the here-document " + pending_docs_.front().word + " has no body");
  switch (Top().kind) {
    case Kind::kShell:
      if (Top().cases > 0) return Fail("case without esac");
      return {};
    case Kind::kBody:
    case Kind::kQuotedBody: return Fail("the here-document " + Top().doc.word + " has no end line");
    case Kind::kSingle:
    case Kind::kAnsiC: return Fail("unclosed single quote");
    case Kind::kDouble: return Fail("unclosed double quote");
    case Kind::kParam: return Fail("unclosed ${");
    case Kind::kArith: return Fail("unclosed arithmetic");
    default: return Fail("unclosed (");
  }
}

// ---- branches of a template ------------------------------------------------------------

bool ShellScanner::SameState(const ShellScanner& o) const {
  // Everything but name_, mode_, pos_ and line_label_ is compared, so WalkRange's loop stops only
  // when the reading state itself repeats.
  return frames_ == o.frames_ && pending_docs_ == o.pending_docs_ && pending_ == o.pending_ && escape_ == o.escape_ &&
         word_start_ == o.word_start_ && command_start_ == o.command_start_ && in_word_ == o.in_word_ &&
         word_ == o.word_ && word_plain_ == o.word_plain_ && line_ == o.line_ && line_inserted_ == o.line_inserted_ &&
         line_unknown_ == o.line_unknown_ && raw_backslash_ == o.raw_backslash_;
}

Result<ShellScanner> ShellScanner::Merge(const ShellScanner& a, const ShellScanner& b, Pos pos) {
  // These fields decide how every later character reads, so the branches must agree on them
  // exactly; anything else is an error located at the block.
  if (a.frames_ != b.frames_ || a.pending_docs_ != b.pending_docs_ || a.pending_ != b.pending_ ||
      a.escape_ != b.escape_ || a.raw_backslash_ != b.raw_backslash_) {
    ShellScanner at = a;
    at.pos_ = pos;
    return at.Fail(
        "the branches of this block leave the script in different states (inside a quote, an expansion or a "
        "here-document after one of them and not after the other)");
  }
  ShellScanner m = a;
  // Word and command facts that differ become unknown. If one branch ends in mid-word and the
  // other after a blank, a '#' right after the block is then refused.
  if (a.word_start_ != b.word_start_) m.word_start_ = Tri::kUnknown;
  if (a.command_start_ != b.command_start_) m.command_start_ = Tri::kUnknown;
  // A word that differs is no longer tracked: it stays open if either branch left it open, and it
  // is never plain, so it cannot become a keyword.
  if (a.in_word_ != b.in_word_ || a.word_ != b.word_ || a.word_plain_ != b.word_plain_) {
    m.in_word_ = a.in_word_ || b.in_word_;
    m.word_.clear();
    m.word_plain_ = false;
  }
  // A differing body line can no longer be taken as the end line. The label of a's last insertion
  // is kept, or b's when a has none.
  if (a.line_ != b.line_ || a.line_inserted_ != b.line_inserted_ || a.line_unknown_ != b.line_unknown_) {
    m.line_unknown_ = true;
    m.line_inserted_ = a.line_inserted_ || b.line_inserted_;
    if (m.line_label_.empty()) m.line_label_ = b.line_label_;
  }
  return m;
}

}  // namespace brenlo::install::template_detail
