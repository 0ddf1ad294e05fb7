// Login sessions: random tokens with a fixed lifetime, held only in memory, and the
// check that decides whether a request carries one.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "server/http_types.h"

namespace brenlo::server {

inline constexpr std::chrono::hours kSessionLifetime{24};
inline constexpr int kSessionCookieMaxAge = 86400;
inline constexpr size_t kSessionTokenBytes = 24;
inline constexpr std::string_view kSessionCookie = "session";

// The map from token to expiry. Safe for any number of threads; callers take no lock.
class Sessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Sessions(Clock clock = std::chrono::steady_clock::now);

  // A new token (48 lowercase hex digits from the kernel's random source) valid for
  // kSessionLifetime.
  std::string Create();

  // True when the token is known and not past its expiry; an expired token is
  // removed and rejected.
  bool Check(const std::string& token);

  // Like Check but changes nothing.
  bool Valid(const std::string& token) const;

  void Remove(const std::string& token);
  size_t size() const;

 private:
  Clock clock_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> expiry_;
};

// The request's bearer token, when its Authorization header starts with "Bearer ".
std::optional<std::string> BearerToken(const Request& request);

// The session check of every protected path: a bearer token first, then the first
// "session" cookie. Writes an [AUTH] line when the request carries neither.
bool CheckSession(Sessions& sessions, const Request& request);

// Whether the bearer token or the session cookie is currently valid, without any
// side effect; used to size the body a connection may send.
bool CarriesValidSession(const Sessions& sessions, const Request& request);

}  // namespace brenlo::server
