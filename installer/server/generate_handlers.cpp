// POST /api/generate/<kind>: fresh key material and suggestions for the wizard's
// form fields. Nothing here touches the wizard state.
#include <cmath>
#include <functional>
#include <map>

#include "generate/certificates.h"
#include "generate/detect.h"
#include "generate/secrets.h"
#include "server/generate_params.h"
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

using wizard::Json;

// The generator's name is the rest of the path after this prefix; for example,
// "/api/generate/uuid" gives "uuid".
constexpr std::string_view kGeneratePrefix = "/api/generate/";

// Builds a JSON object whose members are all text; every generator that succeeds answers with one
// such object.
Json Members(std::initializer_list<std::pair<const char*, std::string>> members) {
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

// The length defaults to 20 when it is absent or not a number. A value such as 2000 lies outside
// 1..1024 and gets the 400 answer from OutOfBounds.
Response Password(const GenerateParams& params) {
  const auto length = params.Number("length", 20, kPasswordLengthBounds);
  if (!length) return OutOfBounds("length", kPasswordLengthBounds);
  return JsonOK(Members({{"password", generate::Password(*length)}}));
}

// The byte count defaults to 16 and must lie within 1..1024.
Response Secret(const GenerateParams& params) {
  const auto bytes = params.Number("bytes", 16, kSecretBytesBounds);
  if (!bytes) return OutOfBounds("bytes", kSecretBytesBounds);
  return JsonOK(Members({{"secret", generate::HexSecret(*bytes)}}));
}

Response UUID(const GenerateParams&) { return JsonOK(Members({{"uuid", generate::UUID()}})); }

// The key pair comes back as a Result, so a failed generation is answered with 500 and the
// generator's own error text.
Response WGKey(const GenerateParams&) {
  Result<generate::WGKeys> keys = generate::WGKeyPair();
  if (!keys) return JsonErr(keys.error(), 500);
  return JsonOK(Members({{"private_key", keys->private_key}, {"public_key", keys->public_key}}));
}

Response TLSAuth(const GenerateParams&) { return JsonOK(Members({{"key", generate::TLSAuthKey()}})); }

// start defaults to 187, must lie within 0..65535, and is passed with an empty first argument.
Response Network(const GenerateParams& params) {
  const auto start = params.Number("start", 187, kNetworkStartBounds);
  if (!start) return OutOfBounds("start", kNetworkStartBounds);
  return JsonOK(Members({{"cidr", generate::SuggestNetwork({}, *start)}}));
}

// Shared by the ca and server-cert generators: a failure becomes a 500, and a made pair goes out
// as "cert" and "key".
Response CertAnswer(const Result<generate::CertPair>& made) {
  if (!made) return JsonErr(made.error(), 500);
  return JsonOK(Members({{"cert", made->cert_pem}, {"key", made->key_pem}}));
}

// The defaults are 3650 days and the common name "VPN CA". A cn that is present but empty is used
// as empty, because Text falls back only when the member is absent or not text.
Response CA(const GenerateParams& params) {
  const auto days = params.Number("days", 3650, kCertDaysBounds);
  if (!days) return OutOfBounds("days", kCertDaysBounds);
  return CertAnswer(generate::CA(params.Text("cn", "VPN CA"), *days));
}

// Both CA texts are checked before days, so a request that lacks ca_key gets this 400 even when
// its days are out of bounds as well.
Response ServerCert(const GenerateParams& params) {
  const std::string ca_cert = params.Text("ca_cert", "");
  const std::string ca_key = params.Text("ca_key", "");
  if (ca_cert.empty() || ca_key.empty()) return JsonErr("ca_cert and ca_key are required", 400);
  const auto days = params.Number("days", 730, kCertDaysBounds);
  if (!days) return OutOfBounds("days", kCertDaysBounds);
  return CertAnswer(generate::ServerCert(ca_cert, ca_key, params.Text("cn", "server"), *days));
}

// The bits are checked before DHEventStream takes the process-wide slot, so an out-of-range
// request never holds that slot or causes a 409 for a valid one.
Response DH(const GenerateParams& params) {
  const auto bits = params.Number("bits", 2048, kDHBitsBounds);
  if (!bits) return OutOfBounds("bits", kDHBitsBounds);
  return DHEventStream(*bits);
}

using Generator = std::function<Response(const GenerateParams&)>;

// The table is built once, on the first call. The std::less<> comparator lets find take the
// string_view cut from the path without building a std::string.
const std::map<std::string, Generator, std::less<>>& Generators() {
  static const std::map<std::string, Generator, std::less<>> generators = {
      {"password", Password}, {"secret", Secret}, {"uuid", UUID},     {"wgkey", WGKey},       {"tls-auth", TLSAuth},
      {"network", Network},   {"ca", CA},         {"server-cert", ServerCert}, {"dh", DH},
  };
  return generators;
}

}  // namespace

// A body that fails to parse, or parses to an array or scalar, becomes an empty object, so every
// lookup falls back to its default.
GenerateParams::GenerateParams(std::string_view body) {
  Result<Json> parsed = wizard::ParseJson(body);
  body_ = parsed && parsed->is_object() ? std::move(parsed).value() : Json::object();
}

std::optional<std::int64_t> GenerateParams::Number(const char* key, std::int64_t fallback,
                                                   NumberBounds bounds) const {
  auto it = body_.find(key);
  // A member of the wrong type, such as "length":"30", gives the fallback rather than an error.
  if (it == body_.end() || !it->is_number()) return fallback;
  // Every bound is far inside the range where doubles hold integers exactly.
  const double value = std::trunc(it->get<double>());
  // The comparison is negated so that any value that does not compare as inside the bounds is
  // refused. For example, 20.9 truncates to 20 and passes 1..1024, while 0.7 truncates to 0 and is
  // refused.
  if (!(value >= static_cast<double>(bounds.min) && value <= static_cast<double>(bounds.max))) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::string GenerateParams::Text(const char* key, std::string_view fallback) const {
  auto it = body_.find(key);
  if (it == body_.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

// For example, the bits bounds give "bits must be between 2048 and 4096".
Response OutOfBounds(const char* key, NumberBounds bounds) {
  return JsonErr(std::string(key) + " must be between " + std::to_string(bounds.min) + " and " +
                     std::to_string(bounds.max),
                 400);
}

Response HandleGenerate(Core&, const Request& request) {
  // The method is checked before the name, so a GET to an unknown generator gets 405, not 400.
  if (request.method != "POST") return JsonErr("method not allowed", 405);
  const std::string_view kind = std::string_view(request.path).substr(kGeneratePrefix.size());
  const auto& generators = Generators();
  const auto generator = generators.find(kind);
  if (generator == generators.end()) return JsonErr("unknown generator: " + std::string(kind), 400);
  return generator->second(GenerateParams(request.body));
}

}  // namespace brenlo::server
