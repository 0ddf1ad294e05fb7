// The firewall screen: default port rules from the answers, interface detection, and
// aliases and forwarding rules whose dialogs save the screen's unsaved edits too.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { expectDialog, expectScreen, field, goTo, loggedIn, serverState } from '../lib/wizard.mjs';

test('firewall aliases and forward rules keep unsaved edits', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await j.api.step('profile', { preset: 'modules', wg_admin: true });
  await j.api.step('main_identity', { node: { public_ip: '203.0.113.9', wan_iface: 'eth0' }, access: {}, ha: {} });
  await loggedIn(j);
  await goTo(page, 'firewall');
  await expectScreen(page, 'firewall');
  assert.equal(await field(page, 'WAN интерфейс').inputValue(), 'eth0');
  assert.equal(await field(page, 'WAN IP').inputValue(), '203.0.113.9');
  const rules = (await field(page, 'Правила (по одному в строке)').inputValue()).split('\n');
  assert.equal(rules[0], '51820/udp@any');
  assert.ok(rules.includes('443/tcp@any'), rules.join(' | '));

  // Detection lists the node's interfaces (as the server sees them); choosing one fills
  // both fields.
  const detected = (await j.api.call('POST', '/api/detect/interfaces')).json.interfaces ?? [];
  await page.getByRole('button', { name: 'Определить' }).click();
  if (detected.length === 0) {
    await page.locator('.iface-list').getByText('Интерфейсы не найдены').waitFor();
  } else {
    const choices = page.locator('.iface-choice');
    await choices.first().waitFor();
    assert.deepEqual(await choices.allTextContents(), detected.map((i) => `${i.name} — ${i.ip} (${i.cidr})`));
    await choices.first().click();
    assert.equal(await field(page, 'WAN интерфейс').inputValue(), detected[0].name);
    assert.equal(await field(page, 'WAN IP').inputValue(), detected[0].ip);
  }

  // Unsaved edits, then an alias: both reach the server and stay on screen.
  await field(page, 'WAN интерфейс').fill('ens3');
  await field(page, 'WAN IP').fill('198.51.100.20');
  await field(page, 'IP адреса (через запятую)').fill(' 192.0.2.1 , ,10.0.0.0/8');
  await page.getByRole('button', { name: '+ Добавить алиас' }).click();
  await field(page, 'Имя').fill('backend');
  await page.locator('#modal-save').click();
  await expectDialog(j, 'Имя и IP обязательны');
  await field(page, 'IP адрес').fill('10.0.0.5');
  await page.locator('#modal-save').click();
  let s = await serverState(j, (x) => x.firewall?.ip_aliases?.length === 1, 'the alias');
  assert.deepEqual(s.firewall.ip_aliases, [{ name: 'backend', ip: '10.0.0.5' }]);
  assert.equal(s.firewall.wan_iface, 'ens3');
  assert.equal(s.firewall.wan_ip, '198.51.100.20');
  assert.deepEqual(s.firewall.allowed_ips, ['192.0.2.1', '10.0.0.0/8']);
  assert.equal(await field(page, 'WAN IP').inputValue(), '198.51.100.20');

  // A rule: refused without a target, then saved with the edit made meanwhile.
  await field(page, 'Правила (по одному в строке)').fill('22\n53/udp@any\n');
  await page.getByRole('button', { name: '+ Добавить правило' }).click();
  assert.deepEqual(await field(page, 'Listen IP (IP сервера)').locator('option').allTextContents(),
    ['198.51.100.20', '203.0.113.9', '0.0.0.0', '127.0.0.1']);
  await page.locator('#modal-save').click();
  await expectDialog(j, 'Listen IP и порт обязательны');
  await field(page, 'Listen порт').fill('8443');
  await field(page, 'Цель — алиас').selectOption({ label: 'backend (10.0.0.5)' });
  await page.locator('#modal-save').click();
  await expectDialog(j, 'Выберите цель (алиас) и укажите Forward порт. Если алиасов нет — сначала добавьте их.');
  await field(page, 'Forward порт').fill('443');
  await field(page, 'Протокол').selectOption('udp');
  await page.locator('#modal-save').click();
  s = await serverState(j, (x) => x.firewall?.forward_rules?.length === 1, 'the rule');
  assert.deepEqual(s.firewall.forward_rules[0], { listen_ip: '198.51.100.20', listen_port: 8443, proto: 'udp',
    forward_ip: '10.0.0.5', forward_port: 443, fw: '' });
  assert.deepEqual(s.firewall.allowed_ports, ['22', '53/udp@any']);
  assert.equal(await page.locator('tr[data-rule="0"] td').first().textContent(), '198.51.100.20:8443');
  await j.screenshot('85-firewall');

  // Deleting asks first; a "no" keeps the alias.
  j.setConfirm(false);
  await page.locator('tr[data-alias="0"]').getByRole('button', { name: 'Удал.' }).click();
  await expectDialog(j, 'Удалить?');
  assert.equal((await j.api.state()).firewall.ip_aliases.length, 1);
  j.setConfirm(true);
  await page.locator('tr[data-rule="0"]').getByRole('button', { name: 'Удал.' }).click();
  await serverState(j, (x) => (x.firewall.forward_rules ?? []).length === 0, 'the rule deleted');
}));
