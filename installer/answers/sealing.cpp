/*
 * This file seals and opens the answers file with scrypt and AES-256-GCM. Seal draws a salt,
 * derives the key with DeriveKey, draws a nonce, and encrypts, appending the GCM tag to the
 * ciphertext. Open checks sizes, derives the key again from the stored salt, splits the last 16
 * bytes off as the tag, and lets the final decrypt step authenticate. KeyWiper overwrites the
 * derived key on every path after derivation, and unique_ptr deleters free the OpenSSL objects.
 * Set-up errors carry OpenSSL's last reason, while Open's decryption failures collapse into one
 * message.
 */
#include "answers/sealing.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <span>

#include "answers/messages.h"

namespace brenlo::answers {
namespace {

// scrypt with N=32768, r=8 needs a little over 32 MiB, just above OpenSSL's default
// ceiling, so the ceiling is raised explicitly.
constexpr std::uint64_t kScryptMaxMem = 64ull * 1024 * 1024;

// Deleters that let unique_ptr free OpenSSL objects on every return path.
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The failed operation with OpenSSL's most recent reason; empties the error queue.
Error OpenSSLError(std::string_view operation) {
  // Example: "fetch scrypt: <OpenSSL reason>", or "fetch scrypt failed" when the queue is empty.
  // The queue is cleared so a later call cannot report a stale reason.
  std::string text(operation);
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  } else {
    text += " failed";
  }
  ERR_clear_error();
  return Error{text};
}

// Overwrites key material before the memory is released.
struct KeyWiper {
  // Holds a reference to the key. It is declared after the Result that owns the key, so it is
  // destroyed first and wipes the bytes before they are freed.
  std::string& key;
  ~KeyWiper() { OPENSSL_cleanse(key.data(), key.size()); }
};

unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Errors are prefixed with `what`, as in "salt: ..." or "nonce: ...".
Result<std::string> RandomBytes(size_t n, const generate::RandomReader& random, std::string_view what) {
  std::string out(n, '\0');
  const Status read = random(std::span(Bytes(out), n));
  if (!read.ok()) return Wrap(what, read.AsError());
  return out;
}

// A context for AES-256-GCM keyed with `key` and `nonce`, for encryption or decryption.
Result<CipherCtx> NewGCM(std::string_view key, std::string_view nonce, bool encrypt) {
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher) return Wrap("cipher", OpenSSLError("fetch AES-256-GCM"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Wrap("cipher", OpenSSLError("new cipher context"));
  size_t iv_len = nonce.size();
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_IVLEN, &iv_len), OSSL_PARAM_END};
  // The first call sets the IV length from nonce.size() before the second call supplies key and
  // nonce, so the IV length is fixed before the nonce arrives.
  if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, params) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, Bytes(key), Bytes(nonce), encrypt ? 1 : 0, nullptr) != 1) {
    return Wrap("gcm", OpenSSLError("init AES-256-GCM"));
  }
  return ctx;
}

// Runs the whole input through the context; false when OpenSSL refuses.
bool Update(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out) {
  // GCM writes as many bytes as it reads, so in.size() bytes of output are enough.
  out.assign(in.size() + 1, '\0');  // one spare byte keeps the pointer valid for empty input
  int written = 0;
  if (EVP_CipherUpdate(ctx, Bytes(out), &written, Bytes(in), static_cast<int>(in.size())) != 1) return false;
  out.resize(static_cast<size_t>(written));
  return true;
}

Result<std::string> Encrypt(std::string_view plaintext, std::string_view key, std::string_view nonce) {
  auto ctx = NewGCM(key, nonce, true);
  if (!ctx) return ctx.AsError();
  std::string out;
  unsigned char tail[16];
  int tail_len = 0;
  std::string tag(kTagBytes, '\0');
  OSSL_PARAM get_tag[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), tag.size()),
                          OSSL_PARAM_END};
  // Short-circuiting keeps the order: the tag is read only after EVP_EncryptFinal_ex has
  // succeeded.
  if (!Update(ctx->get(), plaintext, out) || EVP_EncryptFinal_ex(ctx->get(), tail, &tail_len) != 1 ||
      EVP_CIPHER_CTX_get_params(ctx->get(), get_tag) != 1) {
    return Wrap("gcm", OpenSSLError("encrypt"));
  }
  out.append(reinterpret_cast<char*>(tail), static_cast<size_t>(tail_len));
  // The layout is encrypted content followed by the 16-byte tag, as Open expects.
  return out + tag;
}

}  // namespace

Result<std::string> DeriveKey(std::string_view password, std::string_view salt) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  if (kdf == nullptr) return Wrap("kdf", OpenSSLError("fetch scrypt"));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  // Released right away; the context keeps its own reference.
  EVP_KDF_free(kdf);
  if (!ctx) return Wrap("kdf", OpenSSLError("new scrypt context"));

  // Copies, because OSSL_PARAM needs addressable values; kScryptMaxMem lifts OpenSSL's memory
  // ceiling as explained above.
  std::uint64_t n = kScryptN, max_mem = kScryptMaxMem;
  std::uint32_t r = kScryptR, p = kScryptP;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                        password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_mem),
      OSSL_PARAM_END};
  std::string key(kKeyBytes, '\0');
  // Parameters go in with the derive call itself. In Open the salt is whatever the file held, of
  // any length.
  if (EVP_KDF_derive(ctx.get(), Bytes(key), key.size(), params) != 1) {
    return Wrap("kdf", OpenSSLError("scrypt"));
  }
  return key;
}

// Steps run in order (salt, key, nonce, encrypt); the first failure returns its error and no
// partial Sealed.
Result<Sealed> Seal(std::string_view plaintext, std::string_view password, const generate::RandomReader& random) {
  Sealed sealed;
  auto salt = RandomBytes(kSaltBytes, random, "salt");
  if (!salt) return salt.AsError();
  sealed.salt = std::move(*salt);
  auto key = DeriveKey(password, sealed.salt);
  if (!key) return key.AsError();
  KeyWiper wipe{*key};
  auto nonce = RandomBytes(kNonceBytes, random, "nonce");
  if (!nonce) return nonce.AsError();
  sealed.nonce = std::move(*nonce);
  auto ciphertext = Encrypt(plaintext, *key, sealed.nonce);
  if (!ciphertext) return ciphertext.AsError();
  sealed.ciphertext = std::move(*ciphertext);
  return sealed;
}

Result<std::string> Open(const Sealed& sealed, std::string_view password) {
  const Error bad{std::string(kBadPasswordOrDamaged)};
  // These checks come before the costly scrypt. Example: a 16-byte ciphertext is a tag with an
  // empty body and still passes.
  if (sealed.nonce.size() != kNonceBytes || sealed.ciphertext.size() < kTagBytes) return bad;
  auto key = DeriveKey(password, sealed.salt);
  if (!key) return key.AsError();
  KeyWiper wipe{*key};
  auto ctx = NewGCM(*key, sealed.nonce, false);
  if (!ctx) return ctx.AsError();

  const std::string_view body(sealed.ciphertext.data(), sealed.ciphertext.size() - kTagBytes);
  // A mutable copy, because the OSSL_PARAM constructor takes a non-const pointer.
  std::string tag = sealed.ciphertext.substr(body.size());
  OSSL_PARAM set_tag[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), tag.size()),
                          OSSL_PARAM_END};
  std::string plaintext;
  unsigned char tail[16];
  int tail_len = 0;
  // The tag must be set before EVP_DecryptFinal_ex, which fails when it does not match. A failure
  // at any of the three steps gives the single bad message.
  if (!Update(ctx->get(), body, plaintext) || EVP_CIPHER_CTX_set_params(ctx->get(), set_tag) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), tail, &tail_len) != 1) {
    ERR_clear_error();
    // EVP_CipherUpdate has already written plaintext before the tag check, so those bytes are
    // wiped before the return.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return bad;
  }
  return plaintext;
}

}  // namespace brenlo::answers
