// The certificate registry of the wizard state: entries are created (a self-signed
// certificate made now, an uploaded pair checked, or a Let's Encrypt request kept for
// the installation) and deleted by id.
#include <algorithm>
#include <chrono>
#include <optional>

#include "common/host_names.h"
#include "generate/certificates.h"
#include "server/handlers.h"
#include "server/json_answer.h"
#include "wizard/json_codec.h"
#include "wizard/text.h"

namespace brenlo::server {
namespace {

using wizard::TLSCertificate;

constexpr long kSelfSignedDays = 825;
constexpr size_t kShownFingerprint = 16;

std::string Trimmed(std::string_view text) { return std::string(wizard::TrimSpace(text)); }

// The members of the request that make a new entry, normalised; nothing when the
// body is not such an object.
std::optional<TLSCertificate> DecodeEntry(std::string_view body) {
  TLSCertificate sent;
  if (!wizard::DecodeJson(body, sent)) return std::nullopt;
  TLSCertificate entry;
  entry.source = sent.source;
  entry.domain = Trimmed(sent.domain);
  entry.email = Trimmed(sent.email);
  entry.name = Trimmed(sent.name);
  entry.challenge = Trimmed(sent.challenge);
  entry.dns_provider = Trimmed(sent.dns_provider);
  for (const std::string& alt : sent.alt_names) {
    if (std::string name = Trimmed(alt); !name.empty()) entry.alt_names.push_back(std::move(name));
  }
  entry.cert_pem = sent.cert_pem;
  entry.key_pem = sent.key_pem;
  entry.dns_creds = sent.dns_creds;
  return entry;
}

bool IsVariableName(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The names and credential keys become paths, certificate subjects and variables of
// the node's scripts: only plain host names, addresses and variable names pass.
std::optional<Response> CheckNames(const TLSCertificate& entry) {
  std::vector<std::string> names = entry.alt_names;
  if (!entry.domain.empty()) names.insert(names.begin(), entry.domain);
  for (const std::string& name : names) {
    if (!IsHostNameOrIP(name)) {
      return JsonErr("некорректное имя «" + name + "»: укажите домен (например, vpn.example.com) или IP-адрес", 400);
    }
  }
  for (const auto& [key, value] : entry.dns_creds) {
    if (!IsVariableName(key)) {
      return JsonErr("некорректное имя учётных данных DNS «" + key +
                         "»: допустимы латинские буквы, цифры и _, как в документации acme.sh",
                     400);
    }
  }
  return std::nullopt;
}

std::optional<Response> PrepareCertbot(TLSCertificate& entry) {
  if (entry.domain.empty() || entry.email.empty()) return JsonErr("для Let's Encrypt укажите домен и email", 400);
  if (entry.challenge.empty()) entry.challenge = "http";
  if (entry.challenge == "dns") {
    if (wizard::DNSHook(entry.dns_provider).empty()) return JsonErr("выберите поддерживаемый DNS-провайдер", 400);
    if (entry.dns_creds.empty()) return JsonErr("укажите учётные данные API DNS-провайдера", 400);
  }
  return CheckNames(entry);
}

std::optional<Response> PrepareSelfSigned(TLSCertificate& entry) {
  if (entry.domain.empty()) return JsonErr("укажите домен или IP для самоподписанного сертификата", 400);
  if (auto refused = CheckNames(entry)) return refused;
  Result<generate::CertPair> made = generate::SelfSignedTLS(entry.AllNames(), kSelfSignedDays);
  if (!made) return JsonErr("не удалось сгенерировать сертификат: " + made.error(), 500);
  entry.cert_pem = std::move(made->cert_pem);
  entry.key_pem = std::move(made->key_pem);
  return std::nullopt;
}

std::optional<Response> PrepareUpload(TLSCertificate& entry) {
  if (wizard::TrimSpace(entry.cert_pem).empty() || wizard::TrimSpace(entry.key_pem).empty()) {
    return JsonErr("загрузите и сертификат, и приватный ключ", 400);
  }
  if (auto refused = CheckNames(entry)) return refused;
  if (Result<generate::CertSummary> info = generate::CertInfo(entry.cert_pem); !info) {
    return JsonErr("некорректный сертификат: " + info.error(), 400);
  }
  if (Status key = generate::ValidateKeyPEM(entry.key_pem); !key) {
    return JsonErr("некорректный приватный ключ: " + key.error(), 400);
  }
  // A mismatched pair would only fail later, in the node's services.
  if (Status pair = generate::KeyMatchesCert(entry.cert_pem, entry.key_pem); !pair) {
    return JsonErr("приватный ключ не подходит к сертификату: загрузите ключ, парный этому сертификату", 400);
  }
  return std::nullopt;
}

std::optional<Response> Prepare(TLSCertificate& entry) {
  if (entry.source == "certbot") return PrepareCertbot(entry);
  if (entry.source == "self_signed") return PrepareSelfSigned(entry);
  if (entry.source == "upload") return PrepareUpload(entry);
  return JsonErr("неизвестный тип сертификата: " + entry.source, 400);
}

// Expiry, fingerprint and (when none was given) the domain, from the certificate.
// A name that is no host name or address is not taken as the domain.
void Describe(TLSCertificate& entry) {
  if (entry.cert_pem.empty()) return;
  Result<generate::CertSummary> info = generate::CertInfo(entry.cert_pem);
  if (!info) return;
  entry.not_after = info->not_after;
  entry.fingerprint = info->fingerprint.substr(0, kShownFingerprint);
  if (entry.domain.empty() && IsHostNameOrIP(info->name)) entry.domain = info->name;
}

// "cert-" and the time in nanoseconds; never one the registry already has.
std::string NewID(const wizard::StateData& state) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string id = "cert-" + std::to_string(nanos);
  while (state.FindCert(id)) id = "cert-" + std::to_string(++nanos);
  return id;
}

bool Replaceable(const std::string& cert_id, const std::string& tls_mode) {
  return cert_id.empty() || tls_mode.empty() || tls_mode == "self_signed";
}

// Under the write lock: the entry joins the registry and becomes the panels'
// certificate unless the operator has chosen another.
void Register(wizard::State& state, TLSCertificate& entry) {
  auto lock = state.WriteLock();
  entry.id = NewID(state);
  state.certificates.push_back(entry);
  auto& panels = state.main.panels;
  if (Replaceable(panels.cert_id, panels.tls_mode)) {
    panels.tls_mode = "reuse";
    panels.cert_id = entry.id;
  }
  auto& admin = state.admin_services;
  if (Replaceable(admin.cert_id, admin.tls_mode)) {
    admin.tls_mode = "reuse";
    admin.cert_id = entry.id;
  }
  if (panels.domain.empty()) panels.domain = entry.domain;
  if (admin.domain.empty()) admin.domain = entry.domain;
}

}  // namespace

Response HandleCertCreate(Core& core, const Request& request) {
  std::optional<TLSCertificate> entry = DecodeEntry(request.body);
  if (!entry) return JsonErr("invalid body", 400);
  if (std::optional<Response> refused = Prepare(*entry)) return std::move(*refused);
  Describe(*entry);
  if (entry->name.empty()) entry->name = entry->domain.empty() ? entry->source : entry->domain;
  Register(*core.states.Current(), *entry);
  wizard::Json out = wizard::Json::object();
  out["certificate"] = wizard::ToJson(*entry);
  return JsonOK(out);
}

Response HandleCertDelete(Core& core, const Request& request) {
  Result<wizard::Json> body = wizard::ParseJson(request.body);
  if (!body || !(body->is_object() || body->is_null())) return JsonErr("invalid body", 400);
  std::string id;
  if (body->is_object()) {
    auto it = body->find("id");
    if (it != body->end() && !it->is_null()) {
      if (!it->is_string()) return JsonErr("invalid body", 400);
      id = it->get<std::string>();
    }
  }
  {
    const std::shared_ptr<wizard::State> state = core.states.Current();
    auto lock = state->WriteLock();
    auto& list = state->certificates;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const TLSCertificate& c) { return c.id == id; }),
               list.end());
  }
  wizard::Json ok = wizard::Json::object();
  ok["ok"] = true;
  return JsonOK(ok);
}

}  // namespace brenlo::server
