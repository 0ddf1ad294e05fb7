// The final checks on the install screen read the saved state, whatever screens were
// visited: each case below is a state and the exact banner it gets; nothing is posted
// to the start endpoint while a message stands.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { bannerMessages, expectScreen, goTo, loggedIn } from '../lib/wizard.mjs';

const USER = { username: 'operator', password: 'Op-Pass-1', shell: '/bin/bash' };
const LISTENERS = (udpNetwork, udpMask = '255.255.255.0') => [
  { enabled: true, proto: 'tcp', port: 3344, device: 'tun', tun_iface: 'tun0', network: '10.8.0.0', netmask: '255.255.255.0' },
  { enabled: true, proto: 'udp', port: 3344, device: 'tun', tun_iface: 'tun1', network: udpNetwork, netmask: udpMask },
];

// A complete WireGuard server, for the cases about something else (the server keeps
// WireGuard selected once it has a port).
const WG_OK = { listen_port: 51820, private_key: `${'A'.repeat(43)}=`, address_cidr: '10.66.67.1/24' };

// Every VPN case turns the proxies off so only the named problem remains.
const PROXIES_OFF = { hysteria: { listen: '' }, xray: { listen_port: 0, public_port: 0 }, trojan: { enabled: false, public_port: 0 },
  stunnel: { accept_port: 0 } };

const CASES = [
  { name: 'no public IP, no user', node: {}, users: [], steps: [], messages: ['Сервер: не задан публичный IP.',
    'Пользователи: не добавлен ни один пользователь.'] },
  { name: 'a user without password or key', node: {}, users: [USER, { username: 'bare', shell: '/bin/bash' }], steps: [],
    messages: ['Сервер: не задан публичный IP.', 'Пользователи без пароля/SSH-ключа: bare.'] },
  { name: 'WireGuard port without key and a leading zero',
    steps: [['profile', { preset: 'modules', server_admin: true }],
      ['vpn', { enabled: true, ...PROXIES_OFF, wireguard: { listen_port: 51820, private_key: '', address_cidr: '10.066.67.1/24' },
        openvpn: { enabled: false, listeners: LISTENERS('10.8.0.128') } }]],
    messages: ['Сервер: не задан WAN-интерфейс.', 'WireGuard: не сгенерирован приватный ключ.',
      'WireGuard: некорректный адрес сети (нужен IP/маска, напр. 10.66.67.1/24).'] },
  { name: 'OpenVPN without certificates, overlapping and badly masked networks',
    steps: [['profile', { preset: 'modules', server_admin: true }],
      ['vpn', { enabled: true, ...PROXIES_OFF, wireguard: WG_OK,
        openvpn: { enabled: true, listeners: LISTENERS('10.8.0.128', '255.255.255.128') } }]],
    messages: ['Сервер: не задан WAN-интерфейс.', 'OpenVPN: не сгенерированы сертификаты (CA / сервер).',
      'Сети VPN пересекаются: OpenVPN TCP (10.8.0.0/24) и OpenVPN UDP (10.8.0.128/25).'] },
  { name: 'a mask with a hole',
    steps: [['profile', { preset: 'modules', server_admin: true }],
      ['vpn', { enabled: true, ...PROXIES_OFF, wireguard: WG_OK,
        openvpn: { enabled: true, listeners: LISTENERS('10.9.0.0', '255.0.255.0') } }]],
    messages: ['Сервер: не задан WAN-интерфейс.', 'OpenVPN: не сгенерированы сертификаты (CA / сервер).',
      'OpenVPN UDP: некорректная маска подсети.'] },
  { name: 'proxies without secrets or certificates',
    steps: [['profile', { preset: 'modules', server_admin: true }],
      ['vpn', { enabled: true, wireguard: WG_OK, openvpn: { enabled: false },
        hysteria: { listen: ':443', auth_password: '' }, xray: { public_port: 8443, client_uuid: '' },
        trojan: { enabled: true, password: '' }, stunnel: { accept_port: 4433 } }]],
    messages: ['Сервер: не задан WAN-интерфейс.', 'Hysteria2: не задан пароль аутентификации.',
      'Hysteria2: не выбран TLS-сертификат.', 'Xray: не задан Client UUID.', 'Xray: не выбран TLS-сертификат.',
      'Trojan: не задан пароль.', 'Trojan: не выбран TLS-сертификат.', 'STUNNEL: не выбран TLS-сертификат.'] },
  { name: 'MTProxy without secret, Zabbix PSK without key, a replica without its primary', node: {},
    steps: [['main_services', { services: { mtproxy: true, zabbix_agent: true }, panels: {}, firewall: {},
      ha: { role: 'replica' }, zabbix: { psk_enabled: true, psk_key: '' }, zabbix_proxy: {}, mtproxy: { secret: '' }, dns: {} }]],
    messages: ['Сервер: не задан публичный IP.', 'MTProxy: не сгенерирован секрет.', 'Zabbix: включён PSK, но не задан ключ.',
      'Резервная нода: не задан адрес основной ноды.', 'Резервная нода: не вставлен bundle с основной ноды.'] },
];

test('the final checks block a start with the state\'s own problems', (t) => withJourney(t, async (j) => {
  const { page } = j;
  const starts = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/install/start')) starts.push(r.method());
  });
  await loggedIn(j);
  for (const c of CASES) {
    // Each case starts from the same base: no VPN, a public IP and one user unless it
    // says otherwise.
    // (A step's payload lays its keys over the stored section, so every flag is named.)
    await j.api.step('profile', { preset: 'modules', server_admin: false, enable_vpn: false, wg_admin: false, web_admin: false });
    await j.api.step('vpn', { enabled: false, wireguard: WG_OK, openvpn: { enabled: false }, ...PROXIES_OFF });
    await j.api.step('main_identity', { node: c.node ?? { public_ip: '203.0.113.5' }, access: {}, ha: {} });
    await j.api.step('main_users', c.users ?? [USER]);
    for (const [step, data] of c.steps) await j.api.step(step, data);
    await page.reload();
    await goTo(page, 'install');
    await expectScreen(page, 'install');
    await page.getByRole('button', { name: 'Начать установку' }).click();
    await page.locator('.banner-problems').waitFor();
    assert.deepEqual(await bannerMessages(page), c.messages, c.name);
  }
  await j.screenshot('75-install-checks');
  assert.deepEqual(starts, []);
}));
