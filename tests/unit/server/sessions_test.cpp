#include <gtest/gtest.h>

#include <regex>

#include "server/sessions.h"

namespace brenlo::server {
namespace {

using Clock = std::chrono::steady_clock;

struct FakeClock {
  Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
  Sessions::Clock Fn() {
    return [this] { return now; };
  }
};

Request WithHeaders(HeaderList headers) {
  Request request;
  request.method = "GET";
  request.path = "/api/auth/me";
  request.headers = std::move(headers);
  return request;
}

TEST(Sessions, TokenIs48LowercaseHexAndUnique) {
  Sessions sessions;
  const std::string a = sessions.Create();
  const std::string b = sessions.Create();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{48}"))) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(sessions.Check(a));
  EXPECT_TRUE(sessions.Check(b));  // a new login never ends an older session
}

TEST(Sessions, ExpiredTokenIsRejectedOnceAndRemoved) {
  FakeClock clock;
  Sessions sessions(clock.Fn());
  const std::string token = sessions.Create();
  clock.now += kSessionLifetime;  // exactly at expiry: still valid
  EXPECT_TRUE(sessions.Valid(token));
  EXPECT_TRUE(sessions.Check(token));
  clock.now += std::chrono::seconds(1);
  EXPECT_FALSE(sessions.Valid(token));
  EXPECT_EQ(sessions.size(), 1u);  // Valid changes nothing
  EXPECT_FALSE(sessions.Check(token));
  EXPECT_EQ(sessions.size(), 0u);
  EXPECT_FALSE(sessions.Check(token));
}

TEST(Sessions, UnknownAndRemovedTokensAreRejected) {
  Sessions sessions;
  const std::string token = sessions.Create();
  EXPECT_FALSE(sessions.Check("0123"));
  EXPECT_FALSE(sessions.Check(""));
  sessions.Remove(token);
  EXPECT_FALSE(sessions.Check(token));
}

TEST(CheckSession, BearerThenCookie) {
  Sessions sessions;
  const std::string good = sessions.Create();
  struct Case {
    const char* name;
    HeaderList headers;
    bool want;
  };
  const std::vector<Case> cases = {
      {"bearer", {{"Authorization", "Bearer " + good}}, true},
      {"lowercase bearer is no bearer", {{"Authorization", "bearer " + good}}, false},
      {"two blanks", {{"Authorization", "Bearer  " + good}}, false},
      {"lowercase bearer falls back to cookie",
       {{"Authorization", "bearer " + good}, {"Cookie", "session=" + good}}, true},
      {"invalid bearer with valid cookie", {{"Authorization", "Bearer nope"}, {"Cookie", "session=" + good}}, true},
      {"cookie among others", {{"Cookie", "a=1; session=" + good + "; b=2"}}, true},
      {"first session cookie wins", {{"Cookie", "session=bad; session=" + good}}, false},
      {"first of several Cookie headers", {{"Cookie", "x=1"}, {"Cookie", "session=" + good}}, true},
      {"bad cookie", {{"Cookie", "session=bad"}}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSession(sessions, WithHeaders(c.headers)), c.want) << c.name;
    EXPECT_EQ(CarriesValidSession(sessions, WithHeaders(c.headers)), c.want) << c.name;
  }
}

TEST(CheckSession, LogsOnlyWhenNoCookieDecides) {
  Sessions sessions;
  ::testing::internal::CaptureStderr();
  CheckSession(sessions, WithHeaders({{"Cookie", "session=bad"}}));
  const std::string with_cookie = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  CheckSession(sessions, WithHeaders({{"Authorization", "Bearer secret-token-value"}}));
  const std::string without = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(with_cookie, "");
  EXPECT_TRUE(std::regex_search(
      without, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[AUTH\] checkSession GET /api/auth/me: unauthenticated\n$)")))
      << without;
  EXPECT_EQ(without.find("secret-token-value"), std::string::npos);
}

}  // namespace
}  // namespace brenlo::server
