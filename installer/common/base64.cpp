/*
 * Encodes and decodes standard padded Base64 through OpenSSL's block functions. The decoder checks
 * length, alphabet and padding placement itself before handing the text to OpenSSL.
 */
#include "common/base64.h"

#include <openssl/evp.h>

#include <vector>

namespace brenlo {

std::string Base64Encode(std::string_view bytes) {
  // Four output characters for each started group of three bytes: 5 bytes give 4*((5+2)/3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  const Error bad{"illegal base64 data"};
  if (text.size() % 4 != 0) return bad;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return bad;
  }
  // EVP_DecodeBlock counts each padded group as three full bytes, so the number of '=' signs is
  // subtracted from its result below.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // '=' may only stand in the last two places.
  if (text.find('=') != std::string_view::npos && text.find('=') < text.size() - padding) return bad;

  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return bad;
  // Example: "QQ==" comes back from EVP_DecodeBlock as 3 bytes; removing 2 for padding leaves 1.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace brenlo
