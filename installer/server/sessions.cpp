/*
 * Keeps login session tokens with their expiry times in a map guarded by a shared mutex. Check
 * prunes a token it finds expired, Valid only reads, and the request helpers try a bearer header
 * before the session cookie.
 */
#include "server/sessions.h"

#include "common/diag_log.h"
#include "generate/secrets.h"

namespace brenlo::server {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

}  // namespace

Sessions::Sessions(Clock clock) : clock_(std::move(clock)) {}

std::string Sessions::Create() {
  // Kernel randomness, written as lowercase hexadecimal digits.
  std::string token = generate::HexSecret(kSessionTokenBytes);
  // The expiry is computed before the lock is taken. A repeated token would overwrite its earlier
  // expiry.
  const auto expiry = clock_() + kSessionLifetime;
  std::unique_lock lock(mutex_);
  expiry_[token] = expiry;
  return token;
}

bool Sessions::Check(const std::string& token) {
  const auto now = clock_();
  {
    std::shared_lock lock(mutex_);
    auto it = expiry_.find(token);
    if (it == expiry_.end()) return false;
    // The comparison is inclusive, so a token whose expiry equals the current time still passes.
    if (now <= it->second) return true;
  }
  // The shared lock is released first, so the entry is looked up again under the exclusive lock.
  // It is erased only if it still exists and is still expired at the time read above.
  std::unique_lock lock(mutex_);
  auto it = expiry_.find(token);
  if (it != expiry_.end() && now > it->second) expiry_.erase(it);
  return false;
}

bool Sessions::Valid(const std::string& token) const {
  const auto now = clock_();
  std::shared_lock lock(mutex_);
  auto it = expiry_.find(token);
  return it != expiry_.end() && now <= it->second;
}

void Sessions::Remove(const std::string& token) {
  std::unique_lock lock(mutex_);
  expiry_.erase(token);
}

size_t Sessions::size() const {
  std::shared_lock lock(mutex_);
  return expiry_.size();
}

std::optional<std::string> BearerToken(const Request& request) {
  std::optional<std::string_view> header = request.Header("Authorization");
  // The prefix match is case-sensitive and expects one space, so "bearer abc" yields no token.
  if (!header || !header->starts_with(kBearerPrefix)) return std::nullopt;
  return std::string(header->substr(kBearerPrefix.size()));
}

bool CheckSession(Sessions& sessions, const Request& request) {
  if (std::optional<std::string> bearer = BearerToken(request); bearer && sessions.Check(*bearer)) {
    return true;
  }
  if (std::optional<std::string> cookie = request.Cookie(kSessionCookie)) {
    // A bearer header that fails its check still lets the cookie decide. When a cookie is present,
    // its result is returned without the log line below.
    return sessions.Check(*cookie);
  }
  DiagLog("[AUTH] checkSession " + EscapeControls(request.method) + " " +
          EscapeControls(request.path) + ": unauthenticated");
  return false;
}

bool CarriesValidSession(const Sessions& sessions, const Request& request) {
  if (std::optional<std::string> bearer = BearerToken(request); bearer && sessions.Valid(*bearer)) {
    return true;
  }
  std::optional<std::string> cookie = request.Cookie(kSessionCookie);
  return cookie && sessions.Valid(*cookie);
}

}  // namespace brenlo::server
