// The last look before an installation starts: from the saved state alone (whatever
// screens were visited), everything the chosen services need must be there.
import { certificates, list, section, vpnOn } from '../state.js';
import { vpnNetworkFindings } from '../vpn_networks.js';

const L3_LABELS = { hysteria_l3: 'Hysteria2 L3', trojan_l3: 'Trojan L3', vless_l3: 'VLESS L3' };

function serverChecks(s) {
  const node = section('main.node');
  const system = section('system');
  const messages = [];
  if (!node.public_ip && !system.public_ip) messages.push('Сервер: не задан публичный IP.');
  if (vpnOn(s) && !node.wan_iface && !system.wan_iface) messages.push('Сервер: не задан WAN-интерфейс.');
  return messages;
}

function userChecks() {
  const users = list('users').filter((u) => u && typeof u === 'object');
  if (users.length === 0) return ['Пользователи: не добавлен ни один пользователь.'];
  const bare = users.filter((u) => !u.password && !u.ssh_key).map((u) => u.username);
  return bare.length ? [`Пользователи без пароля/SSH-ключа: ${bare.join(', ')}.`] : [];
}

// A proxy needs a certificate: its own choice, or at least one in the registry.
function certificateMissing(record) {
  return !record.cert_id && certificates().length === 0;
}

function proxyChecks() {
  const messages = [];
  const hy = section('vpn.hysteria');
  if (hy.listen) {
    if (!hy.auth_password) messages.push('Hysteria2: не задан пароль аутентификации.');
    if (certificateMissing(hy)) messages.push('Hysteria2: не выбран TLS-сертификат.');
  }
  const xray = section('vpn.xray');
  if (xray.listen_port > 0 || xray.public_port > 0) {
    if (!xray.client_uuid) messages.push('Xray: не задан Client UUID.');
    if (certificateMissing(xray)) messages.push('Xray: не выбран TLS-сертификат.');
  }
  const trojan = section('vpn.trojan');
  if (trojan.enabled || trojan.public_port > 0) {
    if (!trojan.password) messages.push('Trojan: не задан пароль.');
    if (certificateMissing(trojan)) messages.push('Trojan: не выбран TLS-сертификат.');
  }
  const stunnel = section('vpn.stunnel');
  if (stunnel.accept_port > 0 && certificateMissing(stunnel)) messages.push('STUNNEL: не выбран TLS-сертификат.');
  return messages;
}

function uplinkChecks() {
  const messages = [];
  for (const uplink of list('vpn.l3_uplinks')) {
    if (!uplink?.enabled) continue;
    const label = L3_LABELS[uplink.type] || String(uplink.type || 'L3');
    if (!uplink.interface_name) messages.push(`${label}: не задан интерфейс.`);
    if (!uplink.server && !uplink.server_address) messages.push(`${label}: не задан сервер.`);
    if (!(uplink.server_port > 0)) messages.push(`${label}: не задан порт.`);
    if (uplink.type === 'vless_l3') {
      if (!uplink.uuid) messages.push(`${label}: не задан UUID.`);
    } else if (!uplink.password) {
      messages.push(`${label}: не задан пароль.`);
    }
    if (uplink.type === 'hysteria_l3' && !uplink.obfs_password) messages.push(`${label}: не задан OBFS пароль.`);
  }
  return messages;
}

function networkChecks() {
  const wg = section('vpn.wireguard');
  const listeners = list('vpn.openvpn.listeners').filter((l) => l?.enabled);
  const findings = vpnNetworkFindings(wg.listen_port > 0 ? { cidr: wg.address_cidr } : null,
    section('vpn.openvpn').enabled === false ? [] : listeners);
  return findings.map((f) => {
    if (f.kind === 'wireguard') return 'WireGuard: некорректный адрес сети (нужен IP/маска, напр. 10.66.67.1/24).';
    if (f.kind === 'mask') return `OpenVPN ${f.proto}: некорректная маска подсети.`;
    if (f.kind === 'network') return `OpenVPN ${f.proto}: некорректная сеть.`;
    return `Сети VPN пересекаются: ${f.a.label} (${f.a.name}) и ${f.b.label} (${f.b.name}).`;
  });
}

function vpnChecks() {
  const messages = [];
  const wg = section('vpn.wireguard');
  if (wg.listen_port > 0 && !wg.private_key) messages.push('WireGuard: не сгенерирован приватный ключ.');
  const ovpn = section('vpn.openvpn');
  if (ovpn.enabled && (!ovpn.pki?.ca_cert || !ovpn.pki?.server_cert)) {
    messages.push('OpenVPN: не сгенерированы сертификаты (CA / сервер).');
  }
  return [...messages, ...proxyChecks(), ...uplinkChecks(), ...networkChecks()];
}

function serviceChecks() {
  const services = section('main.services');
  const picked = section('vpn_components');
  const messages = [];
  if ((services.mtproxy || picked.mtproxy) && !section('mtproxy').secret) messages.push('MTProxy: не сгенерирован секрет.');
  const zabbix = section('zabbix');
  if (zabbix.psk_enabled && !zabbix.psk_key) messages.push('Zabbix: включён PSK, но не задан ключ.');
  const role = section('main.ha').role || section('cluster').role;
  if (role === 'replica') {
    const ha = section('main.ha');
    const cluster = section('cluster');
    if (!ha.primary_addr && !cluster.primary_addr) messages.push('Резервная нода: не задан адрес основной ноды.');
    if (!ha.bundle && !cluster.bundle) messages.push('Резервная нода: не вставлен bundle с основной ноды.');
  }
  return messages;
}

// The messages that block the start, in the order the operator fixes them.
export function finalChecks(s) {
  return [...serverChecks(s), ...userChecks(), ...(vpnOn(s) ? vpnChecks() : []), ...serviceChecks()];
}
