// The parameters of a generator request and the bounds the generator endpoints keep,
// so that no request makes the server generate a huge value or run openssl for long.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_types.h"
#include "wizard/json_text.h"

namespace brenlo::server {

struct NumberBounds {
  std::int64_t min;
  std::int64_t max;
};

inline constexpr NumberBounds kPasswordLengthBounds{1, 1024};
inline constexpr NumberBounds kSecretBytesBounds{1, 1024};
inline constexpr NumberBounds kNetworkStartBounds{0, 65535};
inline constexpr NumberBounds kCertDaysBounds{1, 36500};
inline constexpr NumberBounds kDHBitsBounds{2048, 4096};

// The members of a request body. A member is used only when it is present with the
// stated JSON type; otherwise its default applies. A body that is missing or not a
// JSON object leaves every parameter at its default.
class GenerateParams {
 public:
  explicit GenerateParams(std::string_view body);

  // A number, truncated towards zero; the default when absent or not a number;
  // nothing when the value lies outside the bounds.
  std::optional<std::int64_t> Number(const char* key, std::int64_t fallback, NumberBounds bounds) const;
  // A text (also when empty); the default when absent or not a text.
  std::string Text(const char* key, std::string_view fallback) const;

 private:
  wizard::Json body_;
};

// The 400 answer for a number outside its bounds: "<key> must be between A and B".
Response OutOfBounds(const char* key, NumberBounds bounds);

// The `dh` generator's event stream for the bit size: openssl's progress as events,
// then one JSON event with "dh" or "error". At most one runs at a time; a request
// while one runs is answered 409 at once.
Response DHEventStream(std::int64_t bits);

}  // namespace brenlo::server
