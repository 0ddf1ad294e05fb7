// The screen list follows the chosen modules: ticking a panel on the profile screen
// adds its screens after Next, Next then walks into screens that were not there when
// the wizard started, older step ids open today's screens, and a detected earlier
// installation is announced on the profile screen.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { expectScreen, goTo, loggedIn, next, sidebar, sidebarIds } from '../lib/wizard.mjs';

const BASE = ['profile', 'main_identity', 'main_users', 'main_domain_tls', 'main_services'];

function moduleCard(page, name) {
  return page.locator(`.module-card[data-module="${name}"] input`);
}

test('the screen list changes with the chosen modules', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await loggedIn(j);
  await expectScreen(page, 'profile');
  assert.deepEqual(await sidebarIds(page), [...BASE, 'firewall', 'install']);
  assert.deepEqual(await page.locator('.side-caption').allTextContents(), ['Настройка', 'MAIN', 'Итог']);
  assert.deepEqual((await sidebar(page)).map((i) => i.label), ['Модули', 'MAIN: Сервер', 'MAIN: Пользователи',
    'MAIN: TLS и NGINX', 'MAIN: Приложения', 'firewall-sync', 'Установка']);
  assert.equal(await page.locator('.module-card.fixed input:checked').count(), 3);
  assert.equal(await page.locator('.module-card.fixed input:disabled').count(), 3);

  // wg-admin alone: its screen joins before firewall-sync.
  await moduleCard(page, 'wg-admin').check();
  await next(page);
  await expectScreen(page, 'main_identity');
  assert.deepEqual(await sidebarIds(page), [...BASE, 'wg_admin', 'firewall', 'install']);
  let s = await j.api.state();
  assert.equal(s.profile.wg_admin, true);
  assert.equal(s.components.wg_admin, true);
  assert.equal(s.components.vpn_server, false);
  assert.equal(s.vpn_components.wireguard, true);
  await goTo(page, 'wg_admin');
  await expectScreen(page, 'wg_admin');
  assert.equal(await page.locator('#next').textContent(), 'Далее →');
  await next(page);
  await expectScreen(page, 'firewall');
  assert.equal(await page.locator('#next').textContent(), 'К установке →');

  // server-admin on: Next lands on the next base screen, and from main_services on
  // the VPN screen that was not in the list before.
  await goTo(page, 'profile');
  await moduleCard(page, 'wg-admin').uncheck();
  await moduleCard(page, 'server-admin').check();
  await moduleCard(page, 'web-admin').check();
  await next(page);
  await expectScreen(page, 'main_identity');
  assert.deepEqual(await sidebarIds(page), [...BASE, 'vpn', 'vpn_port_forward', 'web_admin', 'vpn_l3', 'firewall',
    'install']);
  assert.deepEqual(await page.locator('.side-caption').allTextContents(),
    ['Настройка', 'MAIN', 'server-admin', 'web-admin', 'Итог']);
  s = await j.api.state();
  assert.equal(s.components.vpn_server, true);
  assert.equal(s.components.server_admin, true);
  assert.equal(s.components.web_admin, true);
  assert.equal(s.components.wg_admin, false);
  // With the VPN on, the WAN interface is required too.
  await next(page);
  await page.locator('.banner-problems').waitFor();
  assert.ok((await page.locator('.banner-problems li').allTextContents())
    .includes('Укажите WAN-интерфейс — без него VPN не настроит NAT.'));
  await goTo(page, 'main_services');
  await expectScreen(page, 'main_services');
  await next(page);
  await expectScreen(page, 'vpn');
  await j.screenshot('30-screen-list-vpn');

  // Older ids open today's screens; a screen that is not present opens profile.
  await j.api.call('POST', '/api/wizard/current', { step: 'wireguard' });
  await page.reload();
  await expectScreen(page, 'vpn');
  await j.api.step('profile', { preset: 'modules', server_admin: false, enable_vpn: false, web_admin: false,
    wg_admin: false });
  await j.api.step('vpn', { enabled: false });
  await j.api.call('POST', '/api/wizard/current', { step: 'vpn' });
  await page.reload();
  await expectScreen(page, 'profile');
  assert.deepEqual(await sidebarIds(page), [...BASE, 'firewall', 'install']);

  // Recorded progress maps onto today's screens: "users" and "main_users" give one
  // mark, a completed screen that is no longer present (wg_admin) gives none.
  await j.api.step('users', []);
  await j.api.step('main_users', []);
  await j.api.call('POST', '/api/wizard/current', { step: 'profile' });
  s = await j.api.state();
  assert.deepEqual(s.completed_steps, ['profile', 'main_identity', 'wg_admin', 'firewall', 'main_services', 'vpn', 'users',
    'main_users']);
  await page.reload();
  await expectScreen(page, 'profile');
  assert.deepEqual((await sidebar(page)).map((i) => i.marker), ['▶', '✓', '✓', '4', '✓', '✓', '7']);
}));

test('a detected earlier installation is announced on the profile screen', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await page.route('**/api/detect/install', (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ mode: 'addon', existing: { nginx: true, auth: false, wg_admin: true, web_admin: false,
      firewall: true } }) }));
  await loggedIn(j);
  await expectScreen(page, 'profile');
  const banner = page.locator('.banner-warn');
  assert.equal(await banner.locator('strong').textContent(), '⟳ Обнаружена существующая установка');
  assert.ok((await banner.textContent()).includes('wg-admin, firewall-sync.'));
  await j.screenshot('31-profile-addon');
}));
