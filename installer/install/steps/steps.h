// The install steps this build carries, by family, and what the families share.
#pragma once

#include <string_view>

#include "install/net_text.h"
#include "install/step_operations.h"
#include "wizard/records.h"

namespace brenlo::install::steps {

// The networks an OpenVPN listener falls back to when its own is empty or unreadable.
inline constexpr std::string_view kOpenVPNTCPFallback = "10.8.0.0";
inline constexpr std::string_view kOpenVPNUDPFallback = "10.9.0.0";

// The network an OpenVPN listener gives its clients (and the ufw step NATs).
IPNetwork OpenVPNClientNetwork(const wizard::OpenVPNConfig& config, std::string_view fallback);

// users, harden, system, ufw.
void AddBaseSteps(StepOperations& operations);

// wireguard.
void AddWireGuardStep(StepOperations& operations);

// openvpn_tcp, openvpn_udp.
void AddOpenVPNSteps(StepOperations& operations);

// certificates, certbot.
void AddCertificateSteps(StepOperations& operations);

// hysteria, xray, stunnel.
void AddProxySteps(StepOperations& operations);

// mtproxy.
void AddMTProxyStep(StepOperations& operations);

// dns, zabbix, zabbix_proxy.
void AddMonitoringSteps(StepOperations& operations);

// admin_services, auth, main.
void AddAdminSteps(StepOperations& operations);

// wgadmin, webadmin, serveradmin.
void AddPanelSteps(StepOperations& operations);

// firewall.
void AddFirewallStep(StepOperations& operations);

// cluster.
void AddClusterStep(StepOperations& operations);

}  // namespace brenlo::install::steps
