// Screen "main_identity": the node's identity, static addressing, access lists and
// its place in a cluster. Each value prefers the unified `main` section and falls back
// to the older per-service sections (system, ufw, cluster) of earlier answer sets.
import { post } from '../api.js';
import { el, firstSet, intOf, joinList, show, splitList, textOf } from '../dom.js';
import { button, checkbox, field, grid, screenHeader, secretInput, section, select, textArea, textInput, withButtons }
  from '../forms.js';
import { primaryDomain, section as stateSection, state, vpnOn } from '../state.js';
import { problem } from '../validation.js';

const ROLES = [
  ['standalone', 'Одиночная нода (без кластеризации)'],
  ['primary', 'Основная нода кластера'],
  ['replica', 'Резервная нода кластера'],
];

// Where each field starts: the stored unified value, else the older one.
function initialValues() {
  const node = stateSection('main.node');
  const netplan = stateSection('main.node.netplan');
  const access = stateSection('main.access');
  const ha = stateSection('main.ha');
  const system = stateSection('system');
  const ufw = stateSection('ufw');
  const cluster = stateSection('cluster');
  const creds = stateSection('main.tls.dns_creds');
  const hostname = node.hostname || system.hostname || '';
  const publicIP = node.public_ip || system.public_ip || '';
  const accessPeers = access.peer_ips || cluster.peer_ips || '';
  const haPublicIP = ha.public_ip || cluster.public_ip || publicIP;
  return {
    role: node.role || cluster.role || 'standalone',
    hostname,
    timezone: node.timezone || system.timezone || 'Europe/Moscow',
    publicIP,
    wanIface: node.wan_iface || system.wan_iface || '',
    netplanOn: Boolean(netplan.enabled || system.netplan_enabled),
    netplanIface: netplan.iface || system.netplan_iface || '',
    netplanMAC: netplan.mac || system.netplan_mac || '',
    netplanAddress: netplan.address || system.netplan_address || '',
    netplanGateway: netplan.gateway || system.netplan_gateway || '',
    netplanDNS: joinList(firstSet(netplan.dns, system.netplan_dns)),
    autoAllowSSH: !(access.auto_allow_ssh === false || ufw.auto_allow_current_ssh === false),
    openSSH: Boolean(access.open_ssh_to_world || ufw.open_ssh_to_world),
    disableIPv6: Boolean(access.disable_ipv6 || ufw.disable_ipv6),
    sshAllowed: joinList(firstSet(access.ssh_allowed, ufw.ssh_allowed)),
    adminAllowed: joinList(access.admin_allowed),
    vpnAllowed: joinList(firstSet(access.vpn_allowed, ufw.vpn_allowed)),
    accessPeers,
    nodeName: ha.node_name || cluster.node_name || hostname,
    advertise: ha.advertise || cluster.advertise || (haPublicIP ? `${haPublicIP}:7443` : ''),
    haPublicIP,
    haPeers: ha.peer_ips || cluster.peer_ips || accessPeers,
    primaryAddr: ha.primary_addr || cluster.primary_addr || '',
    priority: ha.priority || cluster.priority || 1,
    bundle: ha.bundle || cluster.bundle || '',
    dnsFailover: Boolean(ha.dns_failover || cluster.dns_failover),
    dnsProvider: ha.dns_provider || cluster.dns_provider || 'regru',
    dnsRecord: ha.dns_record || cluster.dns_record || state().primary_name || primaryDomain(),
    dnsZone: ha.dns_zone || cluster.dns_zone || '',
    regruLogin: ha.regru_login || cluster.regru_login || creds.REGRU_API_Username || creds.REGRU_API_USERNAME || '',
    regruPassword: ha.regru_password || cluster.regru_password || creds.REGRU_API_Password ||
      creds.REGRU_API_PASSWORD || '',
  };
}

// "Определить" buttons: the public address with its interface, and the interface list.
async function detectPublicIP(publicIP, wanIface, trigger) {
  trigger.disabled = true;
  try {
    const answer = await post('/api/detect/ip');
    if (!answer) return;
    if (answer.ip) publicIP.value = answer.ip;
    if (answer.iface) wanIface.value = answer.iface;
  } catch (err) {
    window.alert(err.message);
  } finally {
    trigger.disabled = false;
  }
}

async function detectWANIface(wanIface, suggestions, trigger) {
  trigger.disabled = true;
  try {
    const [found, ip] = await Promise.all([post('/api/detect/interfaces'), post('/api/detect/ip').catch(() => null)]);
    if (!found) return;
    const names = (Array.isArray(found.interfaces) ? found.interfaces : []).map((i) => i && i.name).filter(Boolean);
    suggestions.replaceChildren(...[...new Set(names)].map((name) => el('option', { value: name })));
    if (ip && ip.iface) wanIface.value = ip.iface;
    else if (!wanIface.value && names.length > 0) wanIface.value = names[0];
  } catch (err) {
    window.alert(err.message);
  } finally {
    trigger.disabled = false;
  }
}

function create() {
  const v = initialValues();
  const f = {
    role: select(ROLES, v.role),
    hostname: textInput(v.hostname, { placeholder: 'node-1' }),
    timezone: textInput(v.timezone, { placeholder: 'Europe/Moscow' }),
    publicIP: textInput(v.publicIP, { placeholder: '203.0.113.10' }),
    wanIface: textInput(v.wanIface, { placeholder: 'eth0', attrs: { list: 'wan-iface-list' } }),
    netplanOn: checkbox('Настроить статический IP через Netplan', v.netplanOn),
    netplanIface: textInput(v.netplanIface, { placeholder: 'eth0' }),
    netplanMAC: textInput(v.netplanMAC, { placeholder: 'aa:bb:cc:dd:ee:ff' }),
    netplanAddress: textInput(v.netplanAddress, { placeholder: '203.0.113.10/24' }),
    netplanGateway: textInput(v.netplanGateway, { placeholder: '203.0.113.1' }),
    netplanDNS: textInput(v.netplanDNS, { placeholder: '1.1.1.1, 8.8.8.8' }),
    autoAllowSSH: checkbox('Автоматически разрешить текущий SSH IP', v.autoAllowSSH),
    openSSH: checkbox('Открыть SSH для всего мира (22/tcp)', v.openSSH),
    disableIPv6: checkbox('Отключить IPv6 в UFW', v.disableIPv6, { hint: 'Внимание: без IPv6 L3-туннели работать не смогут.' }),
    sshAllowed: textInput(v.sshAllowed, { placeholder: '198.51.100.0/24, 203.0.113.5' }),
    adminAllowed: textInput(v.adminAllowed),
    vpnAllowed: textInput(v.vpnAllowed),
    accessPeers: textInput(v.accessPeers, { placeholder: '198.51.100.20, 198.51.100.21' }),
    nodeName: textInput(v.nodeName),
    advertise: textInput(v.advertise, { placeholder: '203.0.113.10:7443' }),
    haPublicIP: textInput(v.haPublicIP),
    haPeers: textInput(v.haPeers),
    primaryAddr: textInput(v.primaryAddr, { placeholder: '198.51.100.20:7443' }),
    priority: textInput(String(v.priority), { attrs: { inputmode: 'numeric' } }),
    bundle: textArea(v.bundle, { rows: 4, className: 'mono', placeholder: '/etc/brenlo-cluster/bundle.txt' }),
    dnsFailover: checkbox('Автоматический DNS-failover через API провайдера', v.dnsFailover),
    dnsProvider: select([['regru', 'reg.ru']], v.dnsProvider),
    dnsRecord: textInput(v.dnsRecord),
    dnsZone: textInput(v.dnsZone),
    regruLogin: textInput(v.regruLogin),
    regruPassword: secretInput(v.regruPassword),
  };
  const suggestions = el('datalist', { id: 'wan-iface-list' });
  const detectIP = button('Определить', () => detectPublicIP(f.publicIP, f.wanIface, detectIP));
  const detectWAN = button('Определить', () => detectWANIface(f.wanIface, suggestions, detectWAN));
  const wanLabel = vpnOn() ? 'WAN интерфейс *' : 'WAN интерфейс';

  const netplanBlock = grid(field('Интерфейс', f.netplanIface), field('MAC-адрес', f.netplanMAC),
    field('Адрес (CIDR)', f.netplanAddress), field('Шлюз', f.netplanGateway));
  const replicaBlock = el('div', {},
    grid(field('Адрес основной ноды', f.primaryAddr), field('Приоритет', f.priority, { hint: 'Меньше = выше' })),
    field('Bundle с основной ноды', f.bundle, { hint: 'Содержимое /etc/brenlo-cluster/bundle.txt основной ноды' }));
  const failoverBlock = el('div', {},
    grid(field('DNS провайдер', f.dnsProvider), field('DNS-запись (FQDN)', f.dnsRecord), field('Зона', f.dnsZone),
      field('Логин API reg.ru', f.regruLogin), field('Пароль API reg.ru', f.regruPassword)));
  const clusterSection = section('Кластер',
    field('IP других нод (через запятую)', f.accessPeers),
    grid(field('Имя ноды', f.nodeName), field('Адрес этой ноды', f.advertise),
      field('Публичный IP ноды', f.haPublicIP), field('IP других нод', f.haPeers)),
    replicaBlock, f.dnsFailover, failoverBlock);

  const element = el('div', { className: 'screen', data: { screen: 'main_identity' } },
    screenHeader('Main — Сервер', 'Имя, адреса и правила доступа этой ноды.'),
    section('Сервер',
      field('Тип', f.role),
      grid(field('Hostname', f.hostname), field('Часовой пояс', f.timezone),
        field('Публичный IP *', withButtons(f.publicIP, detectIP)),
        field(wanLabel, withButtons(f.wanIface, detectWAN))),
      suggestions),
    section('Сеть', f.netplanOn, netplanBlock, field('DNS-серверы', f.netplanDNS, { hint: 'Через запятую' })),
    section('Доступ', f.autoAllowSSH, f.openSSH, f.disableIPv6,
      grid(field('SSH allowlist (через запятую)', f.sshAllowed), field('Admin allowlist (через запятую)', f.adminAllowed),
        field('VPN allowlist (через запятую)', f.vpnAllowed))),
    clusterSection);

  const refresh = () => {
    const role = f.role.value;
    show(clusterSection, role !== 'standalone');
    show(replicaBlock, role === 'replica');
    show(failoverBlock, f.dnsFailover.input.checked);
    show(netplanBlock, f.netplanOn.input.checked);
  };
  f.role.addEventListener('change', refresh);
  f.dnsFailover.input.addEventListener('change', refresh);
  f.netplanOn.input.addEventListener('change', refresh);
  refresh();

  return { element, check: () => check(f), collect: () => collect(f) };
}

function check(f) {
  const problems = [];
  if (!textOf(f.publicIP)) problems.push(problem('Укажите публичный IP — он нужен WireGuard, firewall-sync и HA.', f.publicIP));
  if (vpnOn() && !textOf(f.wanIface)) problems.push(problem('Укажите WAN-интерфейс — без него VPN не настроит NAT.', f.wanIface));
  if (f.role.value === 'replica') {
    if (!textOf(f.primaryAddr)) problems.push(problem('Резервная нода: укажите адрес основной ноды.', f.primaryAddr));
    if (!textOf(f.bundle)) problems.push(problem('Резервная нода: вставьте bundle с основной ноды.'));
  }
  return problems;
}

// The stored records with the screen's fields laid over them: the server replaces
// node, access and ha whole, so members this screen does not show are carried along.
function collect(f) {
  const role = f.role.value;
  const publicIP = textOf(f.publicIP);
  const accessPeers = textOf(f.accessPeers);
  const node = {
    ...stateSection('main.node'),
    role,
    hostname: textOf(f.hostname),
    timezone: textOf(f.timezone) || 'Europe/Moscow',
    public_ip: publicIP,
    wan_iface: textOf(f.wanIface),
    netplan: {
      ...stateSection('main.node.netplan'),
      enabled: f.netplanOn.input.checked,
      iface: textOf(f.netplanIface),
      mac: textOf(f.netplanMAC),
      address: textOf(f.netplanAddress),
      gateway: textOf(f.netplanGateway),
      dns: splitList(f.netplanDNS.value),
    },
  };
  const access = {
    ...stateSection('main.access'),
    ssh_allowed: splitList(f.sshAllowed.value),
    admin_allowed: splitList(f.adminAllowed.value),
    vpn_allowed: splitList(f.vpnAllowed.value),
    peer_ips: accessPeers,
    open_ssh_to_world: f.openSSH.input.checked,
    auto_allow_ssh: f.autoAllowSSH.input.checked,
    disable_ipv6: f.disableIPv6.input.checked,
  };
  const ha = {
    ...stateSection('main.ha'),
    role,
    node_name: textOf(f.nodeName),
    advertise: textOf(f.advertise),
    primary_addr: textOf(f.primaryAddr),
    bundle: textOf(f.bundle),
    peer_ips: textOf(f.haPeers) || accessPeers,
    priority: intOf(f.priority, 0),
    public_ip: textOf(f.haPublicIP) || publicIP,
    dns_failover: f.dnsFailover.input.checked,
    dns_provider: f.dnsProvider.value || 'regru',
    dns_zone: textOf(f.dnsZone),
    dns_record: textOf(f.dnsRecord),
    regru_login: textOf(f.regruLogin),
    regru_password: f.regruPassword.input.value,
  };
  return { step: 'main_identity', data: { node, access, ha } };
}

export default { create };
