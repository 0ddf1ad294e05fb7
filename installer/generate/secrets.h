// Generators of every random secret the installer hands out. All are stateless and
// may run in parallel; randomness comes from the kernel's random source.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "generate/random.h"

namespace brenlo::generate {

// Sizes that arrive from outside (requests, answers files) are clamped to these
// bounds before they reach a generator, so no request can ask for gigabytes.
inline constexpr std::int64_t kMaxPasswordLength = 1024;
inline constexpr std::int64_t kMaxSecretBytes = 1024;
inline constexpr std::int64_t kMinDHBits = 1024;
inline constexpr std::int64_t kMaxDHBits = 8192;

// The password alphabet: no l, o, I, O, 0 or 1, so passwords read back unambiguously.
inline constexpr std::string_view kPasswordAlphabet =
    "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Clamps an outside size into [0, max].
std::int64_t ClampSize(std::int64_t requested, std::int64_t max);

// n characters of kPasswordAlphabet (byte mod 56). n is clamped to [0, kMaxPasswordLength].
std::string Password(std::int64_t n);

// 2n lowercase hexadecimal digits of n random bytes; n clamped to [0, kMaxSecretBytes].
std::string HexSecret(std::int64_t n);

// The bytes as lowercase hexadecimal digits, high nibble first.
std::string LowerHex(std::span<const unsigned char> bytes);

// A random (version 4) UUID in lowercase 8-4-4-4-12 form.
std::string UUID();

struct WGKeys {
  std::string private_key;  // base64 of the clamped 32-byte scalar
  std::string public_key;   // base64 of its X25519 base-point product
};

// A WireGuard key pair in the form the wg tool reads and writes.
Result<WGKeys> WGKeyPair(const RandomReader& random = ReadRandom);

// The X25519 public key of a base64 private key, as `wg pubkey` prints it.
Result<std::string> WGPublicKey(std::string_view private_key_base64);

// An OpenVPN static key file (version 1) with 2048 bits of key material.
std::string TLSAuthKey();

// Receives openssl's progress output (a stream of '.' and '+') in chunks.
using ProgressReceiver = std::function<void(std::string_view chunk)>;

// Asked a few times a second while openssl runs; true stops it.
using CancelCheck = std::function<bool()>;

// Diffie-Hellman parameters in PEM, made by the openssl command. Bit sizes outside
// [kMinDHBits, kMaxDHBits] are refused. `openssl` names the program to run. When
// `cancelled` says so, openssl is killed and the error is "openssl dhparam: cancelled".
Result<std::string> DHParams(std::int64_t bits, const ProgressReceiver& progress = nullptr,
                             const std::string& openssl = "openssl", const CancelCheck& cancelled = nullptr);

}  // namespace brenlo::generate
