/*
 * Helpers behind the request and answer records: header lookup, cookie and query parsing over the
 * received text, header setting on answers, percent decoding and splitting a request target.
 * Header names compare with ASCII-only case folding, while cookie names and query keys compare
 * exactly. PercentDecode serves SplitTarget (the path, with '+' kept literal) and QueryValue (keys
 * and values, with '+' read as a blank).
 */
#include "server/http_types.h"

#include <algorithm>

namespace brenlo::server {
namespace {

// Returns -1 for anything that is not a hex digit; PercentDecode treats that as a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only spaces and tabs are trimmed; other whitespace stays.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Folds only ASCII A-Z, and differing lengths fail before any comparison.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<std::string_view> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Each Cookie header is split on ';'. Parts without '=' are skipped, the name is matched exactly
// after trimming, and one pair of surrounding quotes is removed: from `a=1; b="x y"`, the cookie b
// is `x y`.
std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!EqualFold(key, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view part = TrimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos || TrimBlanks(part.substr(0, eq)) != name) continue;
      std::string_view cookie = TrimBlanks(part.substr(eq + 1));
      if (cookie.size() >= 2 && cookie.front() == '"' && cookie.back() == '"') {
        cookie = cookie.substr(1, cookie.size() - 2);
      }
      return std::string(cookie);
    }
  }
  return std::nullopt;
}

// For "a=1&b", looking up b gives "", the same as for an absent name. A part whose key has a bad
// escape is skipped, and one whose value has a bad escape falls through to later parts.
std::string Request::QueryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = part.find('=');
    Result<std::string> key = PercentDecode(part.substr(0, eq), true);
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return "";
    Result<std::string> value = PercentDecode(part.substr(eq + 1), true);
    if (value) return std::move(value).value();
  }
  return "";
}

// Replaces the first header of that name in place, keeping its position; later duplicates are left
// as they are. AddHeader always appends, for headers that may repeat.
void Response::SetHeader(std::string name, std::string value) {
  for (auto& [key, old] : headers) {
    if (EqualFold(key, name)) {
      old = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::AddHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

Result<std::string> PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: "%4" (size 2, i 0) fails because 2 >= 2, while "%2F"
      // decodes to 2*16+15 = 47.
      if (i + 2 >= text.size()) return Error{"invalid URL escape"};
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return Error{"invalid URL escape"};
      // The decoded byte can be any value, including NUL or a path separator.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Targets that start with '/', the exact target "*", and the empty target keep their form.
// Anything else must contain "://", and its path starts at the first '/' after the host ("/" if
// none). The query is kept raw, so a bad escape there is not an error here.
Status SplitTarget(std::string_view target, std::string& path, std::string& query) {
  if (!target.empty() && target.front() != '/' && target != "*") {
    const size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return Error{"invalid request target"};
    const size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const size_t mark = target.find('?');
  query = mark == std::string_view::npos ? "" : std::string(target.substr(mark + 1));
  Result<std::string> decoded = PercentDecode(target.substr(0, mark), false);
  if (!decoded) return decoded.AsError();
  path = std::move(decoded).value();
  return Status::Ok();
}

}  // namespace brenlo::server
