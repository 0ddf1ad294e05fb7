// "Сводка конфигурации": what this installation will put on the node, read from the
// saved state, with the warnings an operator should see before starting.
import { el } from '../dom.js';
import { list, section, state } from '../state.js';

const PROTOCOLS = [['wireguard', 'WireGuard'], ['openvpn_tcp', 'OpenVPN TCP'], ['openvpn_udp', 'OpenVPN UDP'],
  ['hysteria', 'Hysteria2'], ['xray', 'Xray'], ['trojan', 'Trojan'], ['stunnel', 'STUNNEL'], ['certbot', 'Certbot']];
const PANELS = [['wg_admin', 'wg-admin'], ['web_admin', 'web-admin'], ['firewall', 'firewall-sync'], ['server_admin', 'server-admin']];

function componentLines() {
  const components = section('components');
  const picked = section('vpn_components');
  const services = section('main.services');
  const lines = [];
  if (components.vpn_server) {
    const names = PROTOCOLS.filter(([key]) => picked[key]).map(([, name]) => name);
    lines.push(`VPN/tunnel сервисы: ${names.length ? names.join(', ') : 'без протоколов'}`);
  }
  for (const [key, name] of PANELS) if (components[key]) lines.push(name);
  if (services.dnscrypt || picked.dns) lines.push('DNSCrypt-proxy');
  if (services.mtproxy || picked.mtproxy) lines.push('MTProxy');
  const zabbix = section('zabbix');
  if (services.zabbix_agent || components.zabbix) {
    lines.push(`Zabbix агент${zabbix.variant === 'agent' ? '' : ' 2'}${zabbix.psk_enabled ? ' (PSK)' : ''}`);
  }
  if (services.zabbix_proxy || components.zabbix_proxy) {
    lines.push(`Zabbix proxy${section('zabbix_proxy').psk_enabled ? ' (PSK)' : ''}`);
  }
  return lines;
}

function warnings(users) {
  const lines = [];
  if (!fqdn()) lines.push('⚠ Не задан основной FQDN');
  const bare = users.filter((u) => !u.password).map((u) => u.username);
  if (bare.length) lines.push(`⚠ Пользователи без пароля: ${bare.join(', ')}`);
  if (section('main.access').open_ssh_to_world || section('ufw').open_ssh_to_world) lines.push('⚠ SSH открыт для всего мира');
  return lines;
}

function fqdn() {
  return section('main.domain').primary_fqdn || state().primary_name || '';
}

function row(label, value) {
  return el('tr', {}, el('th', { text: label }), el('td', {}, value));
}

function lines(texts, className) {
  return texts.map((text) => el('div', { className, text }));
}

export function summary() {
  const components = componentLines();
  if (components.length === 0) {
    return el('div', { className: 'banner banner-warn summary-empty' },
      el('strong', { text: 'Не выбран ни один компонент! Вернитесь к шагу «Профиль».' }));
  }
  const node = section('main.node');
  const system = section('system');
  const users = list('users').filter((u) => u && typeof u === 'object');
  const host = node.hostname || system.hostname || '?';
  const ip = node.public_ip || system.public_ip || '?';
  const warned = warnings(users);
  return el('div', { className: 'summary' },
    el('table', { className: 'summary-table' }, el('tbody', {},
      row('Сервер', `${host} (${ip})`),
      fqdn() ? row('FQDN', fqdn()) : null,
      row('Компоненты', lines(components, 'summary-line')),
      users.length ? row('Пользователи', users.map((u) => u.username).join(', ')) : null)),
    warned.length ? el('div', { className: 'summary-warnings' }, lines(warned, 'warn-line')) : null);
}

