// The VPN networks checked together: the WireGuard address and the network of every
// enabled OpenVPN listener must each be well formed, and no two may overlap. The VPN
// screen and the install screen word the findings differently, so this module only
// finds them; `ref` is whatever the caller wants back (a field, nothing).
import { networkOf, networkRange, overlappingPairs, parseCIDR } from './net.js';

export function listenerLabel(proto) {
  return `OpenVPN ${String(proto || 'tcp').toUpperCase()}`;
}

// wireguard: { cidr, ref } or null when WireGuard is off; listeners: the enabled ones,
// each { proto, network, netmask, networkRef, maskRef }.
// Findings: { kind: 'wireguard', ref } | { kind: 'network' | 'mask', proto, ref }
//         | { kind: 'overlap', a, b } with a and b as { label, name, ref }.
export function vpnNetworkFindings(wireguard, listeners) {
  const findings = [];
  const networks = [];
  if (wireguard) {
    const cidr = parseCIDR(wireguard.cidr);
    if (cidr) networks.push({ label: 'WireGuard', range: networkRange(cidr), ref: wireguard.ref });
    else findings.push({ kind: 'wireguard', ref: wireguard.ref });
  }
  for (const listener of listeners) {
    const proto = String(listener.proto || 'tcp').toUpperCase();
    const result = networkOf(listener.network, listener.netmask);
    if (result.error === 'mask') findings.push({ kind: 'mask', proto, ref: listener.maskRef });
    else if (result.error) findings.push({ kind: 'network', proto, ref: listener.networkRef });
    else networks.push({ label: listenerLabel(proto), range: result.range, ref: listener.networkRef });
  }
  for (const [a, b] of overlappingPairs(networks)) {
    findings.push({ kind: 'overlap', a: { ...a, name: a.range.name }, b: { ...b, name: b.range.name } });
  }
  return findings;
}
