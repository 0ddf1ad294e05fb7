// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo {

std::string Base64Encode(std::string_view bytes);

// Decodes standard Base64 with padding; any other character or a wrong length is an
// error "illegal base64 data".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace brenlo
