// Password sealing of the answers file: scrypt (N=32768, r=8, p=1) derives a 256-bit
// key from the password and a random salt; AES-256-GCM with a random 12-byte nonce
// and no additional data encrypts and authenticates the content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "generate/random.h"

namespace brenlo::answers {

inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kNonceBytes = 12;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kKeyBytes = 32;
inline constexpr std::uint64_t kScryptN = 32768;
inline constexpr std::uint32_t kScryptR = 8;
inline constexpr std::uint32_t kScryptP = 1;

struct Sealed {
  std::string salt;
  std::string nonce;
  std::string ciphertext;  // encrypted content followed by the 16-byte tag
};

// The 32-byte key for a password and salt; errors are "kdf: ...".
Result<std::string> DeriveKey(std::string_view password, std::string_view salt);

// Errors: "salt: ...", "kdf: ...", "cipher: ...", "gcm: ...", "nonce: ...".
Result<Sealed> Seal(std::string_view plaintext, std::string_view password,
                    const generate::RandomReader& random = generate::ReadRandom);

// The plaintext, or kBadPasswordOrDamaged when the nonce has the wrong size or the
// content does not authenticate (a wrong password looks exactly like damage); set-up
// failures are "kdf: ...", "cipher: ...", "gcm: ...".
Result<std::string> Open(const Sealed& sealed, std::string_view password);

}  // namespace brenlo::answers
