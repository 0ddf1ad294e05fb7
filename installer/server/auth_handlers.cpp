// Login, logout and the "who am I" answer.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>

#include "common/diag_log.h"
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

// How long a failed login is held back before its answer leaves.
constexpr std::chrono::milliseconds kFailedLoginDelay{500};

struct LoginBody {
  std::string login;
  std::string password;
};

// A text member of the body: absent or null leaves it empty, another type is an error.
Status TakeText(const wizard::Json& body, const char* key, std::string& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return Status::Ok();
  if (!it->is_string()) return Error{std::string("field ") + key + ": not a string"};
  out = it->get<std::string>();
  return Status::Ok();
}

Result<LoginBody> DecodeLogin(std::string_view text) {
  Result<wizard::Json> parsed = wizard::ParseJson(text);
  if (!parsed) return parsed.AsError();
  if (!parsed->is_object()) return Error{"body is not a JSON object"};
  LoginBody body;
  if (Status s = TakeText(*parsed, "login", body.login); !s) return s.AsError();
  if (Status s = TakeText(*parsed, "password", body.password); !s) return s.AsError();
  return body;
}

std::string SessionCookie(const std::string& token, bool secure) {
  std::string cookie = std::string(kSessionCookie) + "=" + token +
                       "; Path=/; Max-Age=" + std::to_string(kSessionCookieMaxAge) + "; HttpOnly";
  if (secure) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  return cookie;
}

std::array<unsigned char, 32> Digest(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

}  // namespace

bool SecretEquals(std::string_view a, std::string_view b) {
  // Comparing fixed-size digests hides both the content and the length.
  const auto da = Digest(a);
  const auto db = Digest(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

Response HandleLogin(Core& core, const Request& request) {
  Result<LoginBody> body = DecodeLogin(request.body);
  if (!body) {
    DiagLog("[AUTH] decode error: " + EscapeControls(body.error()));
    return JsonErr("invalid body", 400);
  }
  // Both comparisons always run, so the answer time does not tell which one failed.
  const bool login_ok = SecretEquals(body->login, core.config.login);
  const bool password_ok = SecretEquals(body->password, core.config.password);
  if (!(login_ok && password_ok)) {
    DiagLog("[AUTH] login FAILED for " + QuoteText(body->login));
    Response response = JsonErr("invalid credentials", 401);
    response.delay = kFailedLoginDelay;
    return response;
  }
  const std::string token = core.sessions.Create();
  DiagLog("[AUTH] login OK for " + QuoteText(body->login));
  wizard::Json answer = wizard::Json::object();
  answer["ok"] = true;
  answer["token"] = token;
  Response response = JsonOK(answer);
  response.AddHeader("Set-Cookie", SessionCookie(token, !core.config.no_tls));
  return response;
}

Response HandleLogout(Core& core, const Request& request) {
  // Only the cookie's session ends; a token shown in a bearer header stays valid.
  if (std::optional<std::string> token = request.Cookie(kSessionCookie)) {
    core.sessions.Remove(*token);
  }
  wizard::Json answer = wizard::Json::object();
  answer["ok"] = true;
  Response response = JsonOK(answer);
  response.AddHeader("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0");
  return response;
}

Response HandleMe(Core& core, const Request&) {
  wizard::Json answer = wizard::Json::object();
  answer["login"] = core.config.login;
  answer["version"] = core.config.version;
  return JsonOK(answer);
}

}  // namespace brenlo::server
