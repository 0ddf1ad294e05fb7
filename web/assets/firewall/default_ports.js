// The ports an installation opens by default, from the saved answers: the same rule
// set the server computes for firewall-sync, so the operator starts from what would
// be written anyway. A rule reads "port/proto@sources" ("@any": everyone).
import { list, section } from '../state.js';

function suffix(sources) {
  return sources ? `@${sources}` : '@any';
}

// The unified VPN section's record, else the per-service one.
function proxy(name) {
  const unified = section(`vpn.${name}`);
  return Object.keys(unified).length ? unified : section(name);
}

export function defaultPortRules() {
  const picked = section('vpn_components');
  const components = section('components');
  const vpnSources = list('ufw.vpn_allowed').join(',');
  const wgSources = list('ufw.wg_allowed').join(',') || vpnSources;
  const vpn = suffix(vpnSources);
  const rules = [];
  if (picked.wireguard) rules.push(`${section('wireguard').listen_port || 51820}/udp${suffix(wgSources)}`);
  if (picked.openvpn_tcp) rules.push(`${section('openvpn_tcp').port || 3344}/tcp${vpn}`);
  if (picked.openvpn_udp) rules.push(`${section('openvpn_udp').port || 3344}/udp${vpn}`);
  if (picked.hysteria) rules.push(`443/udp${vpn}`);
  if (picked.xray) rules.push(`${proxy('xray').public_port || 8443}/tcp${vpn}`);
  if (picked.trojan) rules.push(`${proxy('trojan').public_port || 9444}/tcp${vpn}`);
  if (picked.stunnel) rules.push(`${proxy('stunnel').accept_port || 4433}/tcp${vpn}`);
  if (['wg_admin', 'web_admin', 'firewall', 'server_admin', 'vpn_server'].some((key) => components[key])) {
    rules.push(`${section('main.panels').https_port || section('admin_services').port || 443}/tcp@any`);
  }
  const cluster = section('cluster');
  const peers = list('cluster.peer_ips').flatMap((entry) => String(entry).split(/[\s,]+/)).filter(Boolean);
  if (/^(primary|replica)$/i.test(cluster.role || '') && peers.length) rules.push(`7443/tcp@${peers.join(',')}`);
  return rules;
}
