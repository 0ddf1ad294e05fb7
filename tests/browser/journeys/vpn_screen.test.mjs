// The VPN screen: a WireGuard peer gets the next free address and keys of its own; a
// peer whose key generation fails is refused; overlapping or leading-zero networks
// block Next with their messages; the DH stream shows progress and then the result.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { bannerMessages, expectDialog, expectScreen, field, goTo, loggedIn, next, serverState } from '../lib/wizard.mjs';

// The server picks random VPN subnets for a fresh state; the journeys fix them.
const LISTENERS = [
  { enabled: true, proto: 'tcp', port: 3344, device: 'tun', tun_iface: 'tun0', network: '10.8.0.0', netmask: '255.255.255.0' },
  { enabled: true, proto: 'udp', port: 3344, device: 'tun', tun_iface: 'tun1', network: '10.9.0.0', netmask: '255.255.255.0' },
];

async function openVPN(j) {
  await j.api.step('profile', { preset: 'modules', server_admin: true, enable_vpn: true });
  await j.api.step('vpn', { enabled: true, wireguard: { address_cidr: '10.66.67.1/24', peers: [] },
    openvpn: { enabled: true, listeners: LISTENERS } });
  await loggedIn(j);
  await goTo(j.page, 'vpn');
  await expectScreen(j.page, 'vpn');
}

async function addPeer(page, name) {
  await page.getByRole('button', { name: '+ Добавить пир' }).click();
  assert.equal(await page.locator('#modal-title').textContent(), 'Добавить пир WireGuard');
  const suggested = await field(page, 'IP адрес пира').inputValue();
  await field(page, 'Имя пира').fill(name);
  await page.locator('#modal-save').click();
  return suggested;
}

test('WireGuard peers: suggested addresses, own keys, a failed key generation refused', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await openVPN(j);
  assert.equal(await page.locator('.screen-title').textContent(), 'VPN-сервисы');
  // Something typed but not saved must survive the peer dialog's save.
  await field(page, 'MTU').fill('1380');
  assert.equal(await addPeer(page, 'laptop'), '10.66.67.2/32');
  await page.locator('#modal').waitFor({ state: 'hidden' });
  let s = await serverState(j, (x) => x.vpn?.wireguard?.peers?.length === 1, 'one peer');
  const [laptop] = s.vpn.wireguard.peers;
  assert.equal(laptop.allowed_ips, '10.66.67.2/32');
  assert.equal(laptop.keepalive, 25);
  assert.match(laptop.public_key, /^[A-Za-z0-9+/]{43}=$/);
  assert.match(laptop.private_key, /^[A-Za-z0-9+/]{43}=$/);
  assert.equal(s.vpn.wireguard.mtu, 1380);
  assert.equal(await field(page, 'MTU').inputValue(), '1380');
  assert.equal(await page.locator('tr[data-peer="0"] td').nth(2).textContent(), '25s');

  assert.equal(await addPeer(page, 'phone'), '10.66.67.3/32');
  await serverState(j, (x) => x.vpn?.wireguard?.peers?.length === 2, 'two peers');

  // Key generation fails: the dialog stays open, nothing is saved.
  await page.route('**/api/generate/wgkey', (route) => route.fulfill({ status: 500, contentType: 'application/json',
    body: JSON.stringify({ error: 'wg: no entropy' }) }));
  await addPeer(page, 'tablet');
  await expectDialog(j, 'Не удалось сгенерировать ключи пира: wg: no entropy');
  assert.equal(await page.locator('#modal').isVisible(), true);
  await page.locator('#modal-cancel').click();
  s = await j.api.state();
  assert.deepEqual(s.vpn.wireguard.peers.map((p) => p.name), ['laptop', 'phone']);
  await page.unroute('**/api/generate/wgkey');

  // Editing keeps the keys generated before.
  await page.locator('tr[data-peer="0"]').getByRole('button', { name: 'Изм.' }).click();
  await field(page, 'Keepalive (сек)').fill('15');
  await page.locator('#modal-save').click();
  s = await serverState(j, (x) => x.vpn.wireguard.peers[0].keepalive === 15, 'the edited keepalive');
  assert.equal(s.vpn.wireguard.peers[0].private_key, laptop.private_key);
  await j.screenshot('80-vpn-peers');
}));

test('network checks refuse leading zeros, bad masks and overlaps', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await openVPN(j);
  await page.getByRole('button', { name: 'Сгенерировать пару ключей' }).click();
  await page.waitForFunction(() => document.querySelector('[data-block="WireGuard"] textarea')?.value.length > 40);
  await page.getByRole('button', { name: 'Сгенерировать CA' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('textarea')].some((a) => a.value.includes('BEGIN CERTIFICATE')));
  await page.getByRole('button', { name: 'Сгенерировать серверный сертификат' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('textarea')].filter((a) => a.value.includes('BEGIN CERTIFICATE')).length === 2);

  const wg = field(page, 'Адрес сервера (CIDR)');
  await wg.fill('10.066.67.1/24');
  await next(page);
  assert.deepEqual(await bannerMessages(page), ['WireGuard: некорректный адрес сети (нужен IP/маска, напр. 10.66.67.1/24).']);
  assert.equal(await page.locator('.field-error').first().textContent(), 'WireGuard: некорректный адрес сети. Пример: 10.66.67.1/24.');

  // A third listener gets 10.9.0.0, the UDP listener's network.
  await wg.fill('10.66.67.1/24');
  await page.getByRole('button', { name: '+ Добавить прослушиватель' }).click();
  assert.equal(await page.locator('tr[data-listener="2"] input').nth(3).inputValue(), '10.9.0.0');
  await next(page);
  assert.deepEqual(await bannerMessages(page),
    ['Сети VPN не должны пересекаться: OpenVPN UDP (10.9.0.0/24) и OpenVPN TCP (10.9.0.0/24).']);
  assert.equal(await page.locator('tr[data-listener="2"] .field-error').textContent(),
    'Сеть пересекается с «OpenVPN UDP» (10.9.0.0/24). Сети VPN должны быть разными.');
  await j.screenshot('81-vpn-overlap');

  // A mask with a hole, then a network with a leading zero.
  await page.locator('tr[data-listener="2"]').getByRole('button', { name: 'Удал.' }).click();
  await page.locator('tr[data-listener="0"] input').nth(4).fill('255.0.255.0');
  await next(page);
  assert.deepEqual(await bannerMessages(page), ['OpenVPN TCP: некорректная маска подсети.']);
  assert.equal(await page.locator('tr[data-listener="0"] .field-error').textContent(),
    'OpenVPN TCP: некорректная маска (напр. 255.255.255.0).');
  await page.locator('tr[data-listener="0"] input').nth(4).fill('255.255.255.0');
  await page.locator('tr[data-listener="0"] input').nth(3).fill('10.08.0.0');
  await next(page);
  assert.deepEqual(await bannerMessages(page), ['OpenVPN TCP: некорректная сеть.']);

  await page.locator('tr[data-listener="0"] input').nth(3).fill('10.8.0.0');
  await next(page);
  await expectScreen(page, 'vpn_port_forward');
  const s = await j.api.state();
  assert.equal(s.vpn.openvpn.listeners.length, 2);
  assert.match(s.vpn.openvpn.pki.server_cert, /BEGIN CERTIFICATE/);
  assert.equal(s.vpn.wireguard.address_cidr, '10.66.67.1/24');
}));

test('DH parameters stream: progress, then the result', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await openVPN(j);
  const button = page.getByRole('button', { name: 'Сгенерировать (~60с)' });
  const progress = page.locator('.dh-progress');
  const seen = new Set();
  await page.exposeFunction('recordProgress', (text) => seen.add(text));
  await page.evaluate(() => {
    const line = document.querySelector('.dh-progress');
    new MutationObserver(() => window.recordProgress(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
  await button.click();
  await page.getByRole('button', { name: 'Генерация...' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Генерация...' }).isDisabled(), true);
  await page.waitForFunction(() => document.querySelector('.dh-progress').textContent === 'Готово', null, { timeout: 240000 });
  const dh = await page.locator('.field').filter({ hasText: 'DH параметры (2048 bit)' }).locator('textarea').inputValue();
  assert.match(dh, /^-----BEGIN DH PARAMETERS-----\n[\s\S]+-----END DH PARAMETERS-----\n?$/);
  assert.ok([...seen].some((text) => text !== 'Готово' && text !== ''), `progress before the result: ${[...seen]}`);
  assert.equal(await button.isEnabled(), true);
  assert.match(await progress.getAttribute('class'), /\bok\b/);
}));
