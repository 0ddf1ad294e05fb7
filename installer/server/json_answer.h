// The answer conventions every endpoint uses: JSON with one line end, errors as
// {"error": message}, and plain-text answers for the few non-JSON paths.
#pragma once

#include <string>
#include <string_view>

#include "server/http_types.h"
#include "wizard/json_text.h"

namespace brenlo::server {

// Status 200 with the JSON encoding of the value (compact, HTML-escaped, one "\n").
Response JsonOK(const wizard::Json& value);

// The status with {"error": message}.
Response JsonErr(std::string_view message, int status);

// The status with a plain-text body followed by one line end.
Response PlainText(std::string_view text, int status);

}  // namespace brenlo::server
