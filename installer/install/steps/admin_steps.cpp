// The admin front door (admin_services), the single sign-on service (auth) and the
// control plane (main): the steps every administration panel builds on.
#include <algorithm>
#include <string>

#include "common/host_names.h"
#include "install/runtimes.h"
#include "install/shell_library.h"
#include "install/steps/admin_platform.h"
#include "install/steps/admin_services.h"
#include "install/steps/certificates.h"
#include "install/steps/mtproxy.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/certificate.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

// The registry certificate the site reuses, or none.
const wizard::TLSCertificate* PickRegistryCertificate(const wizard::StateData& s,
                                                      const wizard::AdminServicesConfig& admin) {
  // An empty registry gives nullptr, so ChooseAdminCertificate leaves the mode for its self-signed
  // fallback.
  if (s.certificates.empty()) return nullptr;
  for (const wizard::TLSCertificate& cert : s.certificates) {
    // With a cert_id set, only the id is compared. Without one, a certificate matches by a
    // non-empty domain equal to the admin domain as written in the state, untrimmed.
    if (!admin.cert_id.empty() ? cert.id == admin.cert_id : !cert.domain.empty() && cert.domain == admin.domain) {
      return &cert;
    }
  }
  // When nothing matches, the first certificate is used, even when a cert_id was given. A
  // non-empty registry therefore always yields a certificate.
  return &s.certificates.front();
}

// IsIPAddress accepts both families, and the colon test keeps only IPv4.
bool IsIPv4(std::string_view text) { return IsIPAddress(text) && text.find(':') == std::string_view::npos; }

// A name the site answers to and its certificate names: a host name or an IPv4
// address (nginx's server_name, a URL's host, a certificate subject).
Status RequireSiteName(std::string_view field, std::string_view name) {
  if (IsHostName(name) || IsIPv4(name)) return Status::Ok();
  return FieldError(field, "\"" + std::string(name) + "\" is not a host name or an IPv4 address");
}

// An absolute file path that nginx's configuration and the cluster agent's files can
// hold as one word: letters, digits and "._-+@/", no "." or ".." component.
Status RequireFilePath(std::string_view field, std::string_view path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._-+@/").find(c) != std::string_view::npos;
  });
  // The trailing "/" lets a final "." or ".." component match too. Example: "/etc/ssl/.." becomes
  // "/etc/ssl/../" and is rejected.
  const std::string wrapped = std::string(path) + "/";
  const bool climbs = wrapped.find("/./") != std::string::npos || wrapped.find("/../") != std::string::npos;
  // "/" alone and the empty path fail the length test. Relative paths fail the leading-slash test.
  if (path.size() < 2 || path.front() != '/' || !plain || climbs) {
    return FieldError(field, "\"" + std::string(path) +
                                 "\" is not an absolute file path of letters, digits and ._-+@/ (no . or .. parts)");
  }
  return Status::Ok();
}

// The host the panels' addresses name: the admin domain, else the node's address.
Result<std::string> AdminHost(const wizard::StateData& s) {
  // Both sources are trimmed, so a domain made only of spaces falls back to the public address.
  std::string host(wizard::TrimSpace(s.admin_services.domain));
  if (host.empty()) host = std::string(wizard::TrimSpace(s.system.public_ip));
  if (host.empty()) {
    return FieldError("admin_services.domain", "is empty; give the admin domain (or the server's public address)");
  }
  // The chosen host must pass the site-name check. A public address written as IPv6 is rejected
  // here, as is any other text.
  if (Status ok = RequireSiteName("admin_services.domain", host); !ok) return ok.AsError();
  return host;
}

Status CheckCertificateFields(const wizard::AdminServicesConfig& a) {
  // The self-signed mode needs no further fields. For certbot, the email is checked; only the DNS
  // challenge goes on to check provider and credentials, while any other challenge is accepted
  // after the email.
  if (a.tls_mode == "self_signed") return Status::Ok();
  if (a.tls_mode == "certbot") {
    if (Status ok = RequireEmailAddress("admin_services.certbot_email", a.certbot_email, a.challenge == "dns"); !ok) {
      return ok;
    }
    if (a.challenge != "dns") return Status::Ok();
    return CheckDNSChallenge("admin_services", a.dns_provider, a.dns_creds);
  }
  // Every other mode takes the inline content first. When it is non-empty, only the key is
  // checked, and the paths are ignored.
  if (!a.cert_content.empty()) {
    if (wizard::TrimSpace(a.key_content).empty()) return FieldError("admin_services.key_content", "is empty");
    return Status::Ok();
  }
  if (Status ok = RequireFilePath("admin_services.cert_path", a.cert_path); !ok) return ok;
  return RequireFilePath("admin_services.key_path", a.key_path);
}

Result<Json> AdminServicesData(const wizard::StateData& s) {
  // The certificate is chosen from the state's own admin_services, before the host is validated.
  // The port is already 443 where the state had 0.
  wizard::AdminServicesConfig a = ChooseAdminCertificate(s);
  Result<std::string> host = AdminHost(s);
  if (!host.ok()) return host.AsError();
  // The validated host replaces the written domain, so every field below sees the trimmed domain
  // or the public address.
  a.domain = *host;
  if (Status ok = RequirePort("admin_services.port", a.port); !ok) return ok.AsError();
  if (Status ok = CheckCertificateFields(a); !ok) return ok.AsError();
  // The list is the domain, each trimmed direct name, then "_". Example: domain "panel.lan" and
  // direct_names [" alt.lan "] give "panel.lan alt.lan _". The first invalid direct name fails the
  // step with its index.
  std::string server_names = a.domain;
  for (size_t i = 0; i < s.direct_names.size(); ++i) {
    const std::string name(wizard::TrimSpace(s.direct_names[i]));
    if (Status ok = RequireSiteName("direct_names[" + std::to_string(i) + "]", name); !ok) return ok.AsError();
    server_names += " " + name;
  }
  server_names += " _";
  const bool shares_443 = MTProxyOn443(s);
  Json data{{"Domain", a.domain},
            {"Port", a.port},
            {"TLSMode", a.tls_mode},
            {"CertID", a.cert_id},
            {"CertbotEmail", a.certbot_email},
            {"CertPath", a.cert_path},
            {"KeyPath", a.key_path},
            {"CertContent", a.cert_content},
            {"KeyContent", a.key_content},
            {"Challenge", a.challenge},
            {"DNSProvider", a.dns_provider}};
  Json creds = Json::array();
  for (const auto& [name, value] : a.dns_creds) creds.push_back(Json{{"name", name}, {"value", value}});
  data["DNSCreds"] = std::move(creds);
  data["DNSHook"] = wizard::DNSHook(a.dns_provider);
  data["MTProxyOn443"] = shares_443;
  data["TelemtPort"] = kTelemtLoopbackPort;
  // TLSDomain is empty unless nginx shares port 443 with MTProxy.
  data["TLSDomain"] = shares_443 ? std::string(wizard::TrimSpace(s.mtproxy.tls_domain)) : "";
  data["PanelLocalPort"] = kPanelLocalPort;
  data["CertReplica"] = IsReplica(s);
  // AltNames carries direct_names as written, while ServerNames above holds the trimmed forms.
  data["AltNames"] = Json(s.direct_names);
  data["ServerNames"] = server_names;
  data["DomainIsIPv4"] = IsIPv4(a.domain);
  data["AuthListen"] = PlatformListenAddr("brenlo-auth");
  data["RepoURL"] = std::string(BuiltInModuleRepoURL());
  data["AcmeVersion"] = std::string(kAcmeShVersion);
  data["AcmeSums"] = ToolSums("acme.sh", kAcmeShVersion);
  return data;
}

Result<Json> AuthData(const wizard::StateData& s) {
  Result<Json> data = ModuleData(s, "brenlo-auth");
  if (!data.ok()) return data;
  Json users = Json::array();
  const std::vector<wizard::AdminWebUser> web_users = PanelWebUsers(s);
  // Each entry needs a valid account name and a non-empty one-line password, and the first failure
  // stops the step. The index counts positions in the PanelWebUsers list.
  for (size_t i = 0; i < web_users.size(); ++i) {
    const std::string field = "admin_web_users[" + std::to_string(i) + "]";
    if (Status ok = RequireAccountName(field + ".username", web_users[i].username); !ok) return ok.AsError();
    // chpasswd reads one "name:password" line; an empty password would let anyone in.
    if (web_users[i].password.empty()) return FieldError(field + ".password", "is empty");
    if (Status ok = RequireOneLine(field + ".password", web_users[i].password); !ok) return ok.AsError();
    users.push_back(Json{{"username", web_users[i].username}, {"password", web_users[i].password}});
  }
  (*data)["AdminWebUsers"] = std::move(users);
  return data;
}

Result<Json> MainAdminData(const wizard::StateData& s) {
  Result<Json> data = ModuleData(s, "main-admin");
  if (!data.ok()) return data;
  // An empty hostname is allowed and is stored as an empty Hostname. Only a non-empty one must be
  // a valid host name.
  const std::string hostname(wizard::TrimSpace(s.system.hostname));
  if (!hostname.empty()) {
    if (Status ok = RequireHostName("system.hostname", hostname); !ok) return ok.AsError();
  }
  (*data)["Hostname"] = hostname;
  return data;
}

Status StepAdminServices(Runner& runner) { return RunWithStateData(runner, "admin_services", AdminServicesData); }
Status StepAuth(Runner& runner) { return RunWithStateData(runner, "auth", AuthData); }
// Here the template name passed differs from the step id, unlike the two steps above.
Status StepMainAdmin(Runner& runner) { return RunTemplateWithStateData(runner, "main", "main_admin", MainAdminData); }

}  // namespace

Result<Json> ModuleData(const wizard::StateData& s, std::string_view module) {
  Result<std::string> host = AdminHost(s);
  if (!host.ok()) return host.AsError();
  const int64_t port = AdminPort(s);
  if (Status ok = RequirePort("admin_services.port", port); !ok) return ok.AsError();
  Json data{{"Domain", *host},
            {"Port", port},
            {"Base", "https://" + *host + ":" + std::to_string(port)},
            {"Listen", PlatformListenAddr(module)}};
  AddPanelFlags(data, PanelPresence(s));
  return data;
}

wizard::AdminServicesConfig ChooseAdminCertificate(const wizard::StateData& s) {
  // The record is copied, so the state is never changed.
  wizard::AdminServicesConfig a = s.admin_services;
  if (a.port == 0) a.port = kDefaultAdminPort;
  if (a.tls_mode == "reuse" || a.tls_mode.empty()) {
    if (const wizard::TLSCertificate* cert = PickRegistryCertificate(s, a)) {
      auto [cert_path, key_path] = cert->Paths();
      a.tls_mode = "custom";
      a.cert_path = std::move(cert_path);
      a.key_path = std::move(key_path);
      // The inline content is cleared so that CheckCertificateFields and the template take the
      // registry certificate's files instead.
      a.cert_content.clear();
      a.key_content.clear();
    }
  }
  // This is reached with "reuse" or an empty mode only when the registry is empty, since a
  // non-empty one always yields a certificate above.
  if (a.tls_mode == "reuse" || a.tls_mode.empty()) a.tls_mode = "self_signed";
  return a;
}

bool MTProxyOn443(const wizard::StateData& s) {
  if (!s.vpn_components.mtproxy) return false;
  Result<MTProxyPlan> plan = PlanMTProxy(s);
  // An MTProxy plan that fails counts as not sharing, so a bad MTProxy setup never fails the admin
  // step here.
  return plan.ok() && plan->shares_443;
}

void AddAdminSteps(StepOperations& operations) {
  // These three step ids are registered in the caller's table. An id already present is
  // overwritten.
  operations["admin_services"] = StepAdminServices;
  operations["auth"] = StepAuth;
  operations["main"] = StepMainAdmin;
}

}  // namespace brenlo::install::steps
