// The client configuration files that an operator hands to VPN and proxy clients:
// one WireGuard file per peer, one OpenVPN profile per user and listener,
// and one client file each for Hysteria 2, Xray VLESS and Trojan.
//
// Pure functions: they read only the records passed in and return the file text
// (lines separated by a line feed); they write nothing. A value that the file's format
// cannot carry is refused with an error that names the file and the field, rather than
// written so that it would change the file's structure:
//   - WireGuard and OpenVPN are line formats: a line break or other control character
//     (tab aside) in a value is refused; so is a '#' in a WireGuard value (wg-quick
//     cuts a line at its first '#'), and an OpenVPN word (protocol, server address)
//     that is empty or holds a blank, a quote, a backslash or starts a comment. A PEM
//     block may span lines but may not hold the line that closes its tag block (e.g.
//     "</ca>"), nor a NUL byte.
//   - The Hysteria YAML writes every text as a double-quoted scalar and the Xray and
//     Trojan JSON every text as a JSON string, so any password survives; only texts
//     that are not valid UTF-8 are refused (neither format can hold them).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "wizard/proxy_defaults.h"
#include "wizard/records.h"

namespace brenlo::report {

// Written where the state knows no server address (WireGuard).
inline constexpr std::string_view kServerIPPlaceholder = "<SERVER_IP>";
inline constexpr std::string_view kClientPrivateKeyPlaceholder = "<CLIENT_PRIVATE_KEY>";
inline constexpr std::string_view kClientAddressPlaceholder = "<CLIENT_IP>/32";

// The server-side defaults that a client must meet when the state holds a zero or
// empty value, as the install steps complete them before writing the servers.
using wizard::kTrojanDefaultPath;
using wizard::kTrojanDefaultPublicPort;
using wizard::kXrayDefaultPath;
using wizard::kXrayDefaultPublicPort;

// The server address of each client file.
// WireGuard: system.domain, else system.public_ip, else "<SERVER_IP>".
std::string WireGuardEndpointHost(const wizard::SystemConfig& system);
// Trojan: system.domain, else system.public_ip.
std::string TrojanServerAddress(const wizard::SystemConfig& system);
// OpenVPN, Hysteria and Xray: system.public_ip.
std::string PublicServerAddress(const wizard::SystemConfig& system);

// "host:port", with an IPv6 address put in brackets ("[2001:db8::1]:51820").
std::string JoinHostPort(std::string_view host, std::string_view port);

// wg-peer-NAME.conf: the peer's side of the tunnel to this server. `endpoint_host` is
// WireGuardEndpointHost(system).
Result<std::string> buildWGClientConf(const wizard::WGPeer& peer, const wizard::WireGuardConfig& wireguard,
                                      std::string_view endpoint_host);

// USER-tcp.ovpn / USER-udp.ovpn: one user's profile for one listener.
Result<std::string> buildOVPNClientConf(const wizard::SystemConfig& system, const wizard::OpenVPNConfig& listener,
                                        const wizard::OVPNCCDUser& user);

// hysteria-client.yaml. The server is the public address with the port of
// hysteria.listen; the obfs block is written only when hysteria.obfs_type is set (as
// on the server), a local proxy only when its listen address is set.
Result<std::string> buildHysteriaClientConf(const wizard::SystemConfig& system,
                                            const wizard::HysteriaConfig& hysteria);

// xray-client.json: the VLESS (XHTTP) outbound only; JSON, no final line feed. Empty
// or zero values take what the server runs with: port 8443, host system.domain, path
// /app-tcp, security tls.
Result<std::string> buildXrayClientConf(const wizard::SystemConfig& system, const wizard::XrayConfig& xray);

// trojan-client.json: a complete Xray-format client; JSON, no final line feed. Empty
// or zero values take what the server runs with: port 9444, transport tcp, WebSocket
// path /app-ip; the TLS and WebSocket host default to the server address.
Result<std::string> buildTrojanClientConf(const wizard::SystemConfig& system, const wizard::TrojanConfig& trojan);

}  // namespace brenlo::report
