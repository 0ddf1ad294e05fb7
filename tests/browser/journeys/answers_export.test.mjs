// The answers file round trip in the browser: exported encrypted from the install
// screen, imported again from the profile screen with its password, after which every
// screen is marked done and the install screen opens with the answers back.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { expectScreen, field, goTo, loggedIn, sidebar } from '../lib/wizard.mjs';

const FILE_PASSWORD = 'round-trip-pass';

test('export an encrypted answers file and import it again', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await j.api.step('profile', { preset: 'modules', server_admin: true, web_admin: true });
  await j.api.step('main_identity', { node: { hostname: 'round-trip', public_ip: '203.0.113.70' }, access: {}, ha: {} });
  await j.api.step('main_users', [{ username: 'keeper', password: 'Keep-1', shell: '/bin/bash' }]);
  await loggedIn(j);
  await goTo(page, 'install');
  await expectScreen(page, 'install');

  await page.getByRole('button', { name: '⬇ Скачать конфигурацию' }).click();
  assert.equal(await page.locator('#modal-title').textContent(), 'Скачать конфигурацию');
  const password = field(page, 'Пароль шифрования (необязательно)');
  assert.equal(await password.getAttribute('type'), 'password');
  await password.fill(FILE_PASSWORD);
  await j.screenshot('90-export-dialog');
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#modal-save').click()]);
  assert.equal(download.suggestedFilename(), 'brenlo-config-round-trip.brenlocfg');
  const saved = await download.path();
  const file = JSON.parse(readFileSync(saved, 'utf8'));
  assert.equal(file.format, 'brenlo-installer-answers');
  assert.equal(file.encrypted, true);
  assert.equal(file.state, undefined);
  assert.equal(JSON.stringify(file).includes('Keep-1'), false, 'no password in the clear');

  // The server moves on; the import brings the file's answers back.
  await j.api.step('main_identity', { node: { hostname: 'moved-on', public_ip: '203.0.113.71' }, access: {}, ha: {} });
  await goTo(page, 'profile');
  await expectScreen(page, 'profile');
  await page.getByRole('button', { name: '⬆ Загрузить конфигурацию' }).click();
  await page.locator('.modal input[type=file]').setInputFiles(saved);
  await page.locator('#modal-save').click();
  await page.waitForFunction(() => document.querySelector('.modal .form-error')?.textContent === 'файл зашифрован — требуется пароль');
  await field(page, 'Пароль (если файл зашифрован)').fill(FILE_PASSWORD);
  await page.locator('#modal-save').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
  await expectScreen(page, 'install');
  const items = await sidebar(page);
  assert.deepEqual(items.map((i) => i.id), ['profile', 'main_identity', 'main_users', 'main_domain_tls', 'main_services',
    'vpn', 'vpn_port_forward', 'web_admin', 'vpn_l3', 'firewall', 'install']);
  assert.deepEqual(items.map((i) => i.marker), [...Array(10).fill('✓'), '▶']);
  assert.match(await page.locator('.summary-table').textContent(), /round-trip \(203\.0\.113\.70\)/);
  assert.equal((await j.api.state()).main.node.hostname, 'round-trip');
}));
