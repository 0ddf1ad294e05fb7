/*
 * Table-driven checks of splitting and percent-decoding request targets, of the Request lookups
 * for cookies, headers and query values, and of the diagnostic log's text quoting and timestamp
 * prefix.
 */
#include <gtest/gtest.h>

#include "common/diag_log.h"
#include "server/http_types.h"

namespace brenlo::server {
namespace {

TEST(SplitTarget, PathAndQuery) {
  struct Case {
    std::string target, path, query;
    bool ok;
  };
  // Absolute-form targets keep only their path and query, and a bare host gives "/". Escapes in
  // the path are decoded, so "%2F" becomes a real slash. A bad or cut-off escape fails, and so
  // does a target that starts with neither "/" nor a scheme.
  const std::vector<Case> cases = {
      {"/api/wizard/state", "/api/wizard/state", "", true},
      {"/ws/install?token=abc&x=1", "/ws/install", "token=abc&x=1", true},
      {"/a%20b/%2Fc", "/a b//c", "", true},
      {"http://host:8088/api/x?q", "/api/x", "q", true},
      {"http://host:8088", "/", "", true},
      {"/bad%zz", "", "", false},
      {"/bad%4", "", "", false},
      {"relative", "", "", false},
  };
  for (const Case& c : cases) {
    std::string path, query;
    Status s = SplitTarget(c.target, path, query);
    EXPECT_EQ(s.ok(), c.ok) << c.target;
    // A failed split is only checked for its status, so the path and query it leaves behind are
    // never compared.
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

TEST(Request, CookiesQueryAndHeaders) {
  Request request;
  // The cookie header has extra spaces, a quoted value and a bare "b" with no '=', and all three
  // must be tolerated. Header names match without regard to case, and "X-THING" finds the first
  // entry ("one"), not the later "two".
  request.headers = {{"cookie", "a=1;  session=\"tok\" ; b"}, {"X-Thing", "one"}, {"x-thing", "two"}};
  request.query = "token=a%2Bb+c&token=second&empty";
  EXPECT_EQ(request.Cookie("session"), "tok");
  EXPECT_EQ(request.Cookie("a"), "1");
  EXPECT_EQ(request.Cookie("missing"), std::nullopt);
  EXPECT_EQ(request.Header("X-THING"), "one");
  // "%2B" decodes to '+' and '+' to a space. The first of two "token" pairs wins. A key with no
  // '=' and a key that is absent both give an empty string.
  EXPECT_EQ(request.QueryValue("token"), "a+b c");
  EXPECT_EQ(request.QueryValue("empty"), "");
  EXPECT_EQ(request.QueryValue("none"), "");
}

TEST(DiagLog, QuotingKeepsLinesWhole) {
  EXPECT_EQ(QuoteText("admin"), "\"admin\"");
  EXPECT_EQ(QuoteText("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\"");
  EXPECT_EQ(QuoteText("Привет"), "\"Привет\"");
  EXPECT_EQ(QuoteText("\xff"), "\"\\xff\"");
  EXPECT_EQ(QuoteText("\u2028"), "\"\\u2028\"");
  // EscapeControls adds no quotes and writes the newline as \x0a, not \n.
  EXPECT_EQ(EscapeControls("/a\nb"), "/a\\x0ab");
}

TEST(DiagLog, PrefixIsLocalDateAndTime) {
  // Only the layout is checked, "YYYY/MM/DD HH:MM:SS ": 20 characters with separators at offsets
  // 4, 7, 10 and 13 and a trailing space, since the digits depend on the local zone.
  const std::string prefix = DiagTimestamp(0);
  ASSERT_EQ(prefix.size(), 20u);
  EXPECT_EQ(prefix[4], '/');
  EXPECT_EQ(prefix[7], '/');
  EXPECT_EQ(prefix[10], ' ');
  EXPECT_EQ(prefix[13], ':');
  EXPECT_EQ(prefix.back(), ' ');
}

}  // namespace
}  // namespace brenlo::server
