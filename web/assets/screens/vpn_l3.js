// Screen "vpn_l3": the three L3 uplinks wg-admin can use, each prefilled from the
// proxy it connects to. Disabled cards are saved too, so their settings stay.
import { el, intOf, textOf } from '../dom.js';
import { checkbox, field, grid, numberInput, screenHeader, secretInput, section, select, textInput, withButtons }
  from '../forms.js';
import { generatorButton } from '../generators.js';
import { list, primaryDomain, section as stateSection } from '../state.js';
import { problem } from '../validation.js';

// Two public resolvers the uplink probes to see whether it carries traffic.
const PROBE_TARGETS = '1.1.1.1,8.8.8.8';
const LABELS = { hysteria_l3: 'Hysteria2 L3', trojan_l3: 'Trojan L3', vless_l3: 'VLESS L3' };

function proxy(name) {
  const unified = stateSection(`vpn.${name}`);
  return Object.keys(unified).length ? unified : stateSection(name);
}

function serverHost() {
  return primaryDomain() || stateSection('main.node').public_ip || stateSection('system').public_ip || '';
}

function hysteriaPort(listen) {
  const text = String(listen || '');
  const port = Number.parseInt(text.slice(text.lastIndexOf(':') + 1), 10);
  return port > 0 ? port : 443;
}

// Each card's start record: the defaults, taken from the proxies where they exist.
function startRecords() {
  const hy = proxy('hysteria');
  const tr = proxy('trojan');
  const xr = proxy('xray');
  const domain = primaryDomain();
  const common = { enabled: false, mtu: 1280, dns_resolver_auto: true, probe_targets: PROBE_TARGETS };
  return [
    { ...common, type: 'hysteria_l3', name: 'Hysteria2 L3 uplink', interface_name: 'hyupl0', server: serverHost(),
      server_port: hysteriaPort(hy.listen), password: hy.auth_password || '', obfs_password: hy.obfs_password || '',
      tls_server_name: domain, host: domain, tun_address: '172.19.10.2/30' },
    { ...common, type: 'trojan_l3', name: 'Trojan L3 uplink', interface_name: 'trupl0',
      server_address: tr.public_host || serverHost(), server_port: tr.public_port || 9444, password: tr.password || '',
      transport: tr.transport || 'tcp', tls_server_name: tr.public_host || domain, host: tr.public_host || domain,
      path: tr.path || '/app-ip', tun_address: '172.19.11.2/30' },
    { ...common, type: 'vless_l3', name: 'VLESS L3 uplink', interface_name: 'vlupl0',
      server_address: xr.public_host || serverHost(), server_port: xr.public_port || xr.listen_port || 443,
      uuid: xr.client_uuid || '', transport: 'xhttp', tls_server_name: xr.public_host || domain,
      host: xr.public_host || domain, path: xr.path || '/app-tcp', tun_address: '172.19.12.2/30' },
  ];
}

function card(start) {
  const stored = list('vpn.l3_uplinks').find((u) => u?.type === start.type) || {};
  const r = { ...start, ...stored };
  const vless = r.type === 'vless_l3';
  const hysteria = r.type === 'hysteria_l3';
  const f = {
    enabled: checkbox(start.name, r.enabled),
    name: textInput(r.name || ''),
    iface: textInput(r.interface_name || ''),
    mtu: numberInput(r.mtu || 1280),
    server: textInput((hysteria ? r.server : r.server_address) || ''),
    port: numberInput(r.server_port || ''),
    sni: textInput(r.tls_server_name || r.host || ''),
    secret: vless ? textInput(r.uuid || '', { className: 'mono' }) : secretInput(r.password || ''),
    obfs: hysteria ? secretInput(r.obfs_password || '') : null,
    transport: hysteria ? null : select([['tcp', 'tcp'], ['ws', 'websocket'], ['xhttp', 'xhttp']], r.transport || (vless ? 'xhttp' : 'tcp')),
    path: hysteria ? null : textInput(r.path || ''),
    tun: textInput(r.tun_address || ''),
    dns: textInput(r.dns_resolver_ip || ''),
    probes: textInput(r.probe_targets || PROBE_TARGETS),
  };
  const node = section(null,
    el('div', { className: 'card-head' }, f.enabled, el('span', { className: 'badge', text: r.type })),
    grid(field('Имя', f.name), field('Интерфейс', f.iface), field('MTU', f.mtu)),
    grid(field('Сервер', f.server), field('Порт', f.port), field('SNI / Host', f.sni)),
    vless ? field('UUID клиента', withButtons(f.secret, generatorButton('gen-uuid-xr', f.secret)))
      : field('Пароль', withButtons(f.secret, generatorButton('gen-pass', f.secret))),
    hysteria ? field('OBFS пароль', withButtons(f.obfs, generatorButton('gen-obfs-hy', f.obfs)))
      : grid(field('Transport', f.transport), field('Path', f.path)),
    grid(field('TUN address', f.tun), field('DNS resolver', f.dns, { hint: 'Пусто — wg-admin подберёт автоматически.' }),
      field('Probe targets', f.probes)));
  node.dataset.uplink = r.type;
  const value = (input) => textOf(input.input || input);
  node.collect = () => ({
    ...r,
    enabled: f.enabled.input.checked,
    name: value(f.name) || start.name,
    type: start.type,
    interface_name: value(f.iface) || start.interface_name,
    mtu: intOf(f.mtu, 1280),
    server: hysteria ? value(f.server) : '',
    server_address: hysteria ? '' : value(f.server),
    server_port: intOf(f.port, 443),
    password: vless ? '' : value(f.secret),
    uuid: vless ? value(f.secret) : '',
    tls_server_name: value(f.sni),
    host: value(f.sni),
    transport: f.transport?.value || r.transport || (vless ? 'xhttp' : 'tcp'),
    path: value(f.path || { value: '' }) || r.path || (vless ? '/app-tcp' : '/app-ip'),
    obfs_password: f.obfs ? value(f.obfs) : r.obfs_password || '',
    tun_address: value(f.tun) || r.tun_address || '172.19.10.2/30',
    dns_resolver_ip: value(f.dns),
    dns_resolver_auto: true,
    probe_targets: value(f.probes) || PROBE_TARGETS,
  });
  node.check = () => {
    if (!f.enabled.input.checked) return [];
    const label = LABELS[start.type];
    const problems = [];
    if (!value(f.iface)) problems.push(problem(`${label}: укажите имя интерфейса.`, f.iface));
    if (!value(f.server)) problems.push(problem(`${label}: укажите сервер.`, f.server));
    if (intOf(f.port, 0) <= 0) problems.push(problem(`${label}: укажите порт сервера.`, f.port));
    if (!value(f.secret)) problems.push(problem(`${label}: ${vless ? 'укажите UUID.' : 'укажите пароль.'}`, f.secret));
    if (hysteria && !value(f.obfs)) problems.push(problem(`${label}: укажите OBFS пароль.`, f.obfs));
    return problems;
  };
  return node;
}

function create() {
  const cards = startRecords().map(card);
  const element = el('div', { className: 'screen', data: { screen: 'vpn_l3' } },
    screenHeader('L3 туннели', 'L3 uplink для wg-admin'), cards);
  return {
    element,
    check: () => cards.flatMap((c) => c.check()),
    collect: () => ({ step: 'vpn_l3', data: { l3_uplinks: cards.map((c) => c.collect()),
      web_tunnels: list('vpn.web_tunnels') } }),
  };
}

export default { create };
