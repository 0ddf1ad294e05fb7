/*
 * Builds the installation Report from the wizard state: the system and its users, a service entry
 * and client files for each enabled VPN component, proxies, certificates the operator brought,
 * web-admin tunnels, admin panels, module versions and failed steps. BuildReport collects the
 * versions first, by reading VERSION files and running the cluster agent under a time limit. Only
 * then does it take the state's read lock, so the lock is not held while the subprocess runs. A
 * client file that cannot be built carries its error text in place of its content.
 */
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/subprocess.h"
#include "report/client_files.h"
#include "report/file_names.h"
#include "report/report.h"
#include "report/web_admin_tunnels.h"
#include "wizard/proxy_defaults.h"
#include "wizard/text.h"

namespace brenlo::report {
namespace {

using wizard::Report;
using wizard::ReportFile;
using wizard::ReportService;
using wizard::StateData;

constexpr char kInstalled[] = "installed";
// Used when admin_services.port is 0.
constexpr int64_t kDefaultAdminPort = 443;

// The modules and their folders under the probes' root, in name order.
constexpr std::pair<const char*, const char*> kModules[] = {
    {"brenlo-auth", "brenlo-auth"},  {"firewall-sync-admin", "fwadmin"}, {"main-admin", "main-admin"},
    {"server-admin", "server-admin"}, {"web-admin", "web-admin"},         {"wg-admin", "wg-admin"},
};

std::string Format(const char* format, auto... args) {
  // The first call, with a null buffer, only measures the output; the second writes it. The +1
  // lets snprintf put its terminating NUL on the string's own terminator.
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<size_t>(size), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

// Where clients reach the node: its domain, else its public address.
std::string EndpointHost(const wizard::SystemConfig& system) {
  // Used for the MTProxy link; WireGuard uses WireGuardEndpointHost instead, which adds a
  // placeholder fallback.
  return system.domain.empty() ? system.public_ip : system.domain;
}

// A client file whose values its format cannot carry says why instead of its text,
// so the operator sees which setting to mend.
ReportFile ClientFile(std::string path, const Result<std::string>& text, std::string label) {
  // The path and label stay the same either way; only the content is replaced by the error.
  return {std::move(path), text.ok() ? *text : "Файл не создан: " + text.error(), std::move(label)};
}

// A WireGuard client file also travels as a QR code, which the phone apps import by
// camera; the explanation of a file that could not be made does not.
ReportFile WireGuardClientFile(std::string path, const Result<std::string>& text, std::string label) {
  ReportFile file = ClientFile(std::move(path), text, std::move(label));
  // The QR flag is set only when the text was built, so an error message never becomes a QR code.
  file.qr = text.ok();
  return file;
}

std::string LowerHex(std::string_view bytes) {
  std::string out;
  // Two lowercase hex digits per byte, e.g. "a.io" becomes "612e696f".
  for (const unsigned char c : bytes) out += Format("%02x", c);
  return out;
}

void AddWireGuard(const StateData& s, Report& r) {
  const wizard::WireGuardConfig& wg = s.wireguard;
  r.services.push_back({"WireGuard", kInstalled,
                        Format("iface=%s port=%lld cidr=%s", wg.iface.c_str(), static_cast<long long>(wg.listen_port),
                               wg.address_cidr.c_str())});
  // A summary of the server side (public key, port, CIDR), not the server's configuration text.
  r.files.push_back({"/etc/wireguard/" + wg.iface + ".conf",
                     Format("Public key: %s\nPort: %lld\nCIDR: %s", wg.public_key.c_str(),
                            static_cast<long long>(wg.listen_port), wg.address_cidr.c_str()),
                     "WireGuard сервер (wg0.conf)"});
  // Computed once for all peers; it falls back to the "<SERVER_IP>" placeholder when the state
  // holds no address.
  const std::string host = WireGuardEndpointHost(s.system);
  for (const wizard::WGPeer& peer : wg.peers) {
    r.files.push_back(WireGuardClientFile("wg-peer-" + SanitizeFileName(peer.name) + ".conf",
                                          buildWGClientConf(peer, wg, host), "WireGuard peer: " + peer.name));
  }
}

// Called once per enabled listener; the suffix gives file names such as "alice-tcp.ovpn". The
// label shows the user's password.
void AddOpenVPN(const StateData& s, const wizard::OpenVPNConfig& listener, const std::string& name,
                const std::string& suffix, Report& r) {
  r.services.push_back({name, kInstalled,
                        Format("port=%lld net=%s/%s", static_cast<long long>(listener.port), listener.network.c_str(),
                               listener.netmask.c_str())});
  for (const wizard::OVPNCCDUser& user : listener.ccd_users) {
    r.files.push_back(ClientFile(user.username + "-" + suffix + ".ovpn", buildOVPNClientConf(s.system, listener, user),
                                 name + " client: " + user.username + " (пароль: " + user.password + ")"));
  }
}

std::string MTProxyNotes(const StateData& s) {
  const wizard::MTProxyConfig& m = s.mtproxy;
  const long long port = static_cast<long long>(m.port);
  // The official variant is reported as port and secret only.
  if (wizard::IsOfficialMTProxy(m.variant)) return Format("port=%lld secret=%s", port, m.secret.c_str());
  const std::string client_secret = "ee" + m.secret + LowerHex(m.tls_domain);
  return Format("telemt (Fake-TLS %s), port=%lld\nsecret: %s\ntg://proxy?server=%s&port=%lld&secret=%s",
                m.tls_domain.c_str(), port, client_secret.c_str(), EndpointHost(s.system).c_str(), port,
                client_secret.c_str());
}

void AddProxies(const StateData& s, Report& r) {
  const auto& v = s.vpn_components;
  if (v.hysteria) {
    r.services.push_back({"Hysteria2", kInstalled,
                          "listen=" + s.hysteria.listen + " password=" + s.hysteria.auth_password});
    r.files.push_back(ClientFile("hysteria-client.yaml", buildHysteriaClientConf(s.system, s.hysteria),
                                 "Hysteria2 клиентский конфиг"));
  }
  if (v.xray) {
    r.services.push_back({"Xray", kInstalled, "uuid=" + s.xray.client_uuid + " path=" + s.xray.path});
    r.files.push_back(ClientFile("xray-client.json", buildXrayClientConf(s.system, s.xray), "Xray клиентский конфиг"));
  }
  if (v.trojan) {
    r.services.push_back({"Trojan", kInstalled,
                          Format("port=%lld transport=%s", static_cast<long long>(s.trojan.public_port),
                                 s.trojan.transport.c_str())});
    r.files.push_back(
        ClientFile("trojan-client.json", buildTrojanClientConf(s.system, s.trojan), "Trojan клиентский конфиг"));
  }
  // MTProxy gets no client file, only the notes.
  if (v.mtproxy) r.services.push_back({"MTProxy", kInstalled, MTProxyNotes(s)});
}

// Certificates the operator brought (not issued here) that web-admin must trust.
void AddTrustedCertificates(const StateData& s, Report& r) {
  for (const wizard::TLSCertificate& cert : s.certificates) {
    const std::string_view pem = wizard::TrimSpace(cert.cert_pem);
    // Certificates issued by certbot and entries whose PEM is empty after trimming are skipped.
    if (cert.source == "certbot" || pem.empty()) continue;
    // An unnamed certificate falls back to its domain for both the file name and the label.
    const std::string name = cert.name.empty() ? cert.domain : cert.name;
    r.files.push_back({"trusted-ca/" + SanitizeFileName(name) + ".crt", std::string(pem) + "\n",
                       "Доверенный CA (импорт в web-admin): " + name});
  }
}

void AddPanels(const StateData& s, Report& r) {
  const auto& c = s.components;
  const std::string host = s.admin_services.domain.empty() ? s.system.public_ip : s.admin_services.domain;
  const long long port = s.admin_services.port != 0 ? s.admin_services.port : kDefaultAdminPort;
  const std::string base = Format("https://%s:%lld", host.c_str(), port);
  // The panels are served by the admin front door under their own paths.
  if (c.wg_admin) r.services.push_back({"wg-admin", kInstalled, base + "/wg-admin/"});
  if (c.web_admin) r.services.push_back({"web-admin", kInstalled, base + "/web-admin/"});
  if (c.firewall) {
    r.services.push_back({"firewall-sync", kInstalled,
                          Format("wan=%s ip=%s rules=%zu", s.firewall.wan_iface.c_str(), s.firewall.wan_ip.c_str(),
                                 s.firewall.forward_rules.size())});
  }
  // The shared platform entries appear once when any of the four components is on; server_admin
  // has no entry of its own but still triggers these.
  if (c.wg_admin || c.web_admin || c.firewall || c.server_admin) {
    r.services.push_back({"Main Admin (платформа)", kInstalled, base + "/main/"});
    r.services.push_back({"Firewall Admin", kInstalled, base + "/firewall/"});
    r.services.push_back({"SSO (вход)", kInstalled, base + "/auth/"});
  }
}

// Sets *found to whether the file could be opened; an empty file still counts as found.
std::string ReadTrimmed(const std::string& path, bool* found) {
  std::ifstream in(path);
  *found = static_cast<bool>(in);
  std::stringstream text;
  text << in.rdbuf();
  return std::string(wizard::TrimSpace(text.str()));
}

}  // namespace

std::vector<wizard::ReportVersion> InstalledVersions(const ReportProbes& probes) {
  std::vector<wizard::ReportVersion> versions;
  for (const auto& [module, folder] : kModules) {
    const std::string dir = probes.modules_root + "/" + folder;
    bool found = false;
    const std::string version = ReadTrimmed(dir + "/VERSION", &found);
    // A module is listed only when its VERSION file opens; an empty version shows as "?".
    if (found) versions.push_back({module, version.empty() ? "?" : version, dir});
  }
  // Runs the agent with "version", discards stderr, and caps the output at 4096 bytes and the run
  // at the probes' time limit. It is listed only on success with non-empty output.
  const Collected agent = RunCollect({probes.cluster_agent, "version"}, {.err = Stream::kNull}, 4096,
                                     probes.time_limit_ms);
  const std::string version(wizard::TrimSpace(agent.out));
  if (agent.status.ok() && !version.empty()) versions.push_back({"cluster-agent", version, probes.cluster_agent});
  return versions;
}

// The caller must hold the state's read lock. Files are appended in this order: WireGuard, OpenVPN
// TCP then UDP, proxies, certificates, tunnels.
Report BuildReportLocked(const StateData& s, std::vector<wizard::ReportVersion> versions) {
  Report r;
  r.system = {s.system.hostname, s.system.public_ip, s.system.domain, s.system.wan_iface};
  for (const wizard::OSUser& user : s.users) r.users.push_back({user.username, user.password, user.sudoer});
  const auto& v = s.vpn_components;
  if (v.wireguard) AddWireGuard(s, r);
  if (v.openvpn_tcp) AddOpenVPN(s, s.openvpn_tcp, "OpenVPN TCP", "tcp", r);
  if (v.openvpn_udp) AddOpenVPN(s, s.openvpn_udp, "OpenVPN UDP", "udp", r);
  AddProxies(s, r);
  AddTrustedCertificates(s, r);
  for (wizard::ReportFile& file : BuildWebAdminTunnels(s)) r.files.push_back(std::move(file));
  AddPanels(s, r);
  r.versions = std::move(versions);
  // Each recorded step failure becomes one not_installed entry with its repair hint.
  for (const wizard::StepOutcome& failure : s.step_failures) {
    r.not_installed.push_back({failure.id, failure.label, failure.error, failure.repair});
  }
  return r;
}

Report BuildReport(const wizard::State& state, const ReportProbes& probes) {
  std::vector<wizard::ReportVersion> versions = InstalledVersions(probes);
  auto lock = state.ReadLock();
  return BuildReportLocked(state, std::move(versions));
}

}  // namespace brenlo::report
