/*
 * Makes the random secrets the installer hands out: passwords, hex secrets, version 4 UUIDs,
 * WireGuard key pairs and OpenVPN static keys. Every size comes through ClampSize before any bytes
 * are drawn. Most generators draw from RandomBytes, which tries the kernel first and then
 * OpenSSL's generator, and aborts when both fail. WGKeyPair takes an injectable RandomReader and
 * returns that reader's failure as an error. Both WireGuard functions derive the public half
 * through X25519BasePoint.
 */
#include "generate/secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/base64.h"

namespace brenlo::generate {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Secrets never fall back to weak randomness: when both the kernel and OpenSSL's
// generator fail the process stops rather than hand out a guessable value.
void FillRandom(std::span<unsigned char> out) {
  if (ReadRandom(out).ok()) return;
  // The int cast holds because the callers ask for at most 1024 bytes.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  std::fputs("fatal: no cryptographic random source\n", stderr);
  std::abort();
}

std::vector<unsigned char> RandomBytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  FillRandom(bytes);
  return bytes;
}

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Loads the 32 bytes as a raw X25519 private key and reads back the 32-byte public key, returned
// as a byte string rather than text.
Result<std::string> X25519BasePoint(std::span<const unsigned char, 32> scalar) {
  std::unique_ptr<EVP_PKEY, PKeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  if (!key) return Error{"x25519: cannot load private key"};
  std::array<unsigned char, 32> pub{};
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return Error{"x25519: cannot derive public key"};
  }
  return std::string(reinterpret_cast<const char*>(pub.data()), pub.size());
}

}  // namespace

std::string LowerHex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

std::int64_t ClampSize(std::int64_t requested, std::int64_t max) {
  return std::clamp<std::int64_t>(requested, 0, max);
}

std::string Password(std::int64_t n) {
  const auto bytes = RandomBytes(static_cast<size_t>(ClampSize(n, kMaxPasswordLength)));
  std::string out;
  out.reserve(bytes.size());
  // Each byte picks a letter by remainder; for example, byte 200 gives 200 mod 56 = 32, past the
  // 24 lowercase and 8 digits into the uppercase run, which is 'J'.
  for (unsigned char b : bytes) out += kPasswordAlphabet[b % kPasswordAlphabet.size()];
  return out;
}

std::string HexSecret(std::int64_t n) {
  return LowerHex(RandomBytes(static_cast<size_t>(ClampSize(n, kMaxSecretBytes))));
}

std::string UUID() {
  auto b = RandomBytes(16);
  // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to 10 (the
  // variant), so hex digit 12 is always '4'.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string hex = LowerHex(b);
  // The 32 hex digits are cut 8, 4, 4, 4 and 12 with dashes between them.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

Result<WGKeys> WGKeyPair(const RandomReader& random) {
  std::array<unsigned char, 32> scalar{};
  // A failing reader is reported, not aborted on, so tests can reach this path.
  if (Status read = random(scalar); !read) return read.AsError();
  // Curve25519 clamping, so the stored private key is exactly what wg would print.
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
  Result<std::string> pub = X25519BasePoint(scalar);
  if (!pub) return pub.AsError();
  const std::string priv(reinterpret_cast<const char*>(scalar.data()), scalar.size());
  return WGKeys{Base64Encode(priv), Base64Encode(*pub)};
}

// Takes no clamping step: X25519 clamps during the multiplication, so a clamped or unclamped key
// gives the same public key.
Result<std::string> WGPublicKey(std::string_view private_key_base64) {
  Result<std::string> raw = Base64Decode(private_key_base64);
  if (!raw) return Wrap("wireguard key", raw.AsError());
  // Any decoded length other than 32 bytes is refused before OpenSSL sees it.
  if (raw->size() != 32) return Error{"wireguard key: must decode to 32 bytes"};
  std::array<unsigned char, 32> scalar{};
  std::copy(raw->begin(), raw->end(), scalar.begin());
  Result<std::string> pub = X25519BasePoint(scalar);
  if (!pub) return pub.AsError();
  return Base64Encode(*pub);
}

std::string TLSAuthKey() {
  const auto bytes = RandomBytes(256);
  std::string out = "-----BEGIN OpenVPN Static key V1-----\n";
  // 256 bytes are written as 16 lines of 16 bytes each, that is 32 hex digits per line, between
  // the version 1 header and footer.
  for (size_t line = 0; line < 16; ++line) {
    out += LowerHex(std::span(bytes).subspan(line * 16, 16));
    out += '\n';
  }
  out += "-----END OpenVPN Static key V1-----\n";
  return out;
}

}  // namespace brenlo::generate
