/*
 * Turns template source into a flat token list: runs of literal text become kText tokens, and each
 * {{ ... }} action becomes kOpen, its inner tokens and kClose. Lexer moves one cursor i_ through
 * the source, alternately searching for the next "{{" and lexing an action up to its "}}". Trim
 * markers are applied here, by cutting white space off the preceding text or skipping it after the
 * close, so later stages never see them. Comments are consumed without producing tokens. Positions
 * are 1-based lines and columns in bytes, looked up in a table of line-start offsets built by the
 * constructor.
 */
#include "install/template/lexer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace brenlo::install::template_detail {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  // Entry 0 is offset 0, and each '\n' adds the offset just after it. For "ab\ncd" the table is
  // {0, 3}, sorted for PosAt's binary search.
  Lexer(std::string_view name, std::string_view src) : name_(name), src_(src) {
    line_starts_.push_back(0);
    for (size_t k = 0; k < src_.size(); ++k) {
      if (src_[k] == '\n') line_starts_.push_back(k + 1);
    }
  }

  Result<std::vector<Token>> Run() {
    while (i_ < src_.size()) {
      const size_t open = src_.find("{{", i_);
      const size_t end = open == std::string_view::npos ? src_.size() : open;
      std::string_view text = src_.substr(i_, end - i_);
      // The text's position is taken before any trimming, so it still points at the first byte of
      // the untrimmed run.
      const Pos text_pos = PosAt(i_);
      if (open == std::string_view::npos) {
        PushText(text, text_pos);
        break;
      }
      size_t j = open + 2;
      // A trim marker needs white space after the '-', so "{{-3}}" starts an action whose first
      // token is the number -3. Only the text before this action is trimmed.
      const bool trim_left = j + 1 < src_.size() && src_[j] == '-' && IsSpace(src_[j + 1]);
      if (trim_left) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
        j += 2;
      }
      // Text that trimming empties completely is dropped by PushText, so no empty kText token is
      // ever produced.
      PushText(text, text_pos);
      i_ = j;
      Status action = LexAction(open);
      if (!action.ok()) return action.AsError();
    }
    return std::move(out_);
  }

 private:
  Pos PosAt(size_t offset) const {
    const auto next = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    const size_t line = static_cast<size_t>(next - line_starts_.begin());
    return Pos{static_cast<int>(line), static_cast<int>(offset - line_starts_[line - 1] + 1)};
  }

  Error Fail(size_t offset, std::string_view message) const {
    return Error{Located(name_, PosAt(offset), message)};
  }

  void PushText(std::string_view text, Pos pos) {
    if (!text.empty()) out_.push_back({Tok::kText, std::string(text), pos});
  }

  void SkipSpace() {
    while (i_ < src_.size() && IsSpace(src_[i_])) ++i_;
  }

  bool At(std::string_view s) const { return src_.substr(i_, s.size()) == s; }

  // After "}}": with a trim marker, the white space that follows is dropped.
  void Close(bool trim_right, size_t at) {
    // The close token takes the position of "-}}" or "}}" itself, not of the white space before
    // it.
    out_.push_back({Tok::kClose, "}}", PosAt(at)});
    if (trim_right) SkipSpace();
  }

  Status LexAction(size_t open) {
    SkipSpace();
    if (At("/*")) return LexComment(open);
    out_.push_back({Tok::kOpen, "{{", PosAt(open)});
    for (;;) {
      const size_t before = i_;
      SkipSpace();
      if (i_ >= src_.size()) return Fail(open, "unclosed action");
      // "-}}" closes with a trim only after white space. In "{{ .x-}}" nothing was skipped, so the
      // '-' goes to LexToken, which refuses it because no digit follows.
      if (At("-}}") && i_ > before) {
        const size_t at = i_;
        i_ += 3;
        Close(true, at);
        return {};
      }
      if (At("}}")) {
        const size_t at = i_;
        i_ += 2;
        Close(false, at);
        return {};
      }
      Status token = LexToken();
      if (!token.ok()) return token;
    }
  }

  Status LexComment(size_t open) {
    const size_t end = src_.find("*/", i_ + 2);
    if (end == std::string_view::npos) return Fail(open, "unclosed comment");
    i_ = end + 2;
    const size_t before = i_;
    SkipSpace();
    if (At("-}}") && i_ > before) {
      i_ += 3;
      SkipSpace();
      return {};
    }
    if (i_ == before && At("}}")) {
      i_ += 2;
      return {};
    }
    return Fail(open, "comment ends without closing delimiter");
  }

  Status LexToken() {
    const size_t start = i_;
    const char c = src_[i_];
    // Single-character tokens are matched here, and ":=" is checked before the string, path and
    // number cases.
    auto simple = [&](Tok kind, size_t len) {
      out_.push_back({kind, std::string(src_.substr(start, len)), PosAt(start)});
      i_ += len;
      return Status{};
    };
    if (c == '|') return simple(Tok::kPipe, 1);
    if (c == '(') return simple(Tok::kLParen, 1);
    if (c == ')') return simple(Tok::kRParen, 1);
    if (c == ',') return simple(Tok::kComma, 1);
    if (At(":=")) return simple(Tok::kDeclare, 2);
    if (c == '"') return LexString();
    // A lone "." is a complete field token.
    if (c == '.') {
      LexPath();
      out_.push_back({Tok::kField, std::string(src_.substr(start, i_ - start)), PosAt(start)});
      return {};
    }
    if (c == '$') {
      // A lone "$" is a variable token, and "$x.a.b" is one token that holds the name and the path
      // together.
      ++i_;
      while (i_ < src_.size() && IsIdentChar(src_[i_])) ++i_;
      LexPath();
      out_.push_back({Tok::kVariable, std::string(src_.substr(start, i_ - start)), PosAt(start)});
      return {};
    }
    // A '-' starts a number only when a digit follows it.
    if (IsDigit(c) || (c == '-' && i_ + 1 < src_.size() && IsDigit(src_[i_ + 1]))) return LexNumber();
    if (IsIdentStart(c)) {
      while (i_ < src_.size() && IsIdentChar(src_[i_])) ++i_;
      out_.push_back({Tok::kIdent, std::string(src_.substr(start, i_ - start)), PosAt(start)});
      return {};
    }
    return Fail(start, std::string("unexpected character '") + c + "' in action");
  }

  // Scans ".name.name..." (a lone "." too) starting at i_ when it points at '.'.
  void LexPath() {
    // Empty segments such as ".." or ".a." are accepted here; the parser's SplitPath rejects them.
    while (i_ < src_.size() && src_[i_] == '.') {
      ++i_;
      while (i_ < src_.size() && IsIdentChar(src_[i_])) ++i_;
    }
  }

  Status LexNumber() {
    const size_t start = i_;
    if (src_[i_] == '-') ++i_;
    while (i_ < src_.size() && IsDigit(src_[i_])) ++i_;
    // Only decimal integers are allowed: "1.5" and "12ab" fail instead of splitting into separate
    // tokens.
    if (i_ < src_.size() && (IsIdentChar(src_[i_]) || src_[i_] == '.')) {
      return Fail(start, "bad number syntax");
    }
    const std::string digits(src_.substr(start, i_ - start));
    // The parse results are discarded, and errno only detects overflow. Negative numbers must fit
    // int64 and others uint64, so "18446744073709551616" fails, and the parser can later convert
    // the text without a range error.
    errno = 0;
    if (digits[0] == '-') {
      (void)std::strtoll(digits.c_str(), nullptr, 10);
    } else {
      (void)std::strtoull(digits.c_str(), nullptr, 10);
    }
    if (errno == ERANGE) return Fail(start, "number out of range: " + digits);
    out_.push_back({Tok::kNumber, digits, PosAt(start)});
    return {};
  }

  Status LexString() {
    const size_t start = i_;
    std::string value;
    ++i_;
    // Recognised escapes are \\, \", \n, \t and \r, and any other escape fails at its backslash. A
    // raw newline is an error. A backslash at the very end of the source leaves the loop and
    // reaches the unterminated check below.
    while (i_ < src_.size() && src_[i_] != '"') {
      char c = src_[i_];
      if (c == '\n') return Fail(start, "unterminated quoted string");
      if (c == '\\') {
        if (++i_ >= src_.size()) break;
        switch (src_[i_]) {
          case '\\': c = '\\'; break;
          case '"': c = '"'; break;
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          default: return Fail(i_ - 1, "unknown escape sequence in quoted string");
        }
      }
      value += c;
      ++i_;
    }
    if (i_ >= src_.size()) return Fail(start, "unterminated quoted string");
    ++i_;
    // The token holds the decoded value and the position of the opening quote.
    out_.push_back({Tok::kString, std::move(value), PosAt(start)});
    return {};
  }

  // name_ and src_ are views that the caller must keep alive while the Lexer runs. Tokens copy
  // their text, so they outlive the source.
  std::string_view name_;
  std::string_view src_;
  std::vector<size_t> line_starts_;
  size_t i_ = 0;
  std::vector<Token> out_;
};

}  // namespace

Pos EndPos(std::string_view source) {
  // Counting starts from Pos's default values. Each newline moves to the next line at column 1,
  // and every other byte advances the column, so multi-byte characters count once per byte, as in
  // PosAt.
  Pos end;
  for (const char c : source) {
    if (c == '\n') {
      ++end.line;
      end.col = 1;
    } else {
      ++end.col;
    }
  }
  return end;
}

std::string Located(std::string_view name, Pos pos, std::string_view message) {
  return std::string(name) + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.col) + ": " +
         std::string(message);
}

Result<std::vector<Token>> Lex(std::string_view name, std::string_view source) {
  // A fresh Lexer is built and run once for each call, so no state carries over between templates.
  return Lexer(name, source).Run();
}

}  // namespace brenlo::install::template_detail
