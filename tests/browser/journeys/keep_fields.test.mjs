// Back and the sidebar keep half-filled fields: they save without checks, and when that
// save fails the operator stays on the screen with the error in view and nothing typed
// is lost; Next reports its failure the same way and stays too.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { back, expectDialog, expectScreen, field, goTo, loggedIn, next, serverState } from '../lib/wizard.mjs';

const FAILING_SAVE = { status: 500, contentType: 'application/json', body: '{"error":"disk full"}\n' };

test('Back and the sidebar keep half-filled fields', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await loggedIn(j);
  await next(page);
  await expectScreen(page, 'main_identity');

  // Half-filled (the required public IP empty): Back saves without any message.
  await field(page, 'Hostname').fill('half-filled');
  await field(page, 'VPN allowlist (через запятую)').fill('192.0.2.0/24');
  await back(page);
  await expectScreen(page, 'profile');
  assert.equal(await page.locator('.banner-problems').count(), 0);
  let s = await serverState(j, (st) => st.main.node.hostname === 'half-filled', 'the half-filled hostname');
  assert.deepEqual(s.main.access.vpn_allowed, ['192.0.2.0/24']);
  assert.equal(s.main.node.public_ip, '');
  await goTo(page, 'main_identity');
  await expectScreen(page, 'main_identity');
  assert.equal(await field(page, 'Hostname').inputValue(), 'half-filled');
  assert.equal(await field(page, 'VPN allowlist (через запятую)').inputValue(), '192.0.2.0/24');

  // Only the primary name typed on the TLS screen, then away by the sidebar.
  await goTo(page, 'main_domain_tls');
  await field(page, 'Основное имя (FQDN) *').fill(' only-name.example.org ');
  await goTo(page, 'main_users');
  await expectScreen(page, 'main_users');
  s = await serverState(j, (st) => st.primary_name === 'only-name.example.org', 'the primary name');
  assert.equal(s.main.domain.primary_fqdn, 'only-name.example.org');

  // A failing save keeps the operator where the edit is.
  await goTo(page, 'main_identity');
  await expectScreen(page, 'main_identity');
  await page.route('**/api/wizard/step', (route) => route.fulfill(FAILING_SAVE));
  await field(page, 'Hostname').fill('unsaved-edit');
  await goTo(page, 'main_users');
  const error = page.locator('.banner-save-error');
  await error.waitFor();
  assert.equal(await error.textContent(), 'Ошибка сохранения: disk full');
  await expectScreen(page, 'main_identity');
  assert.equal(await field(page, 'Hostname').inputValue(), 'unsaved-edit');
  await back(page);
  await error.waitFor();
  await expectScreen(page, 'main_identity');
  assert.equal(await page.locator('#back').isDisabled(), false, 'the bar is usable again');
  await field(page, 'Публичный IP *').fill('198.51.100.7');
  await next(page);
  await expectDialog(j, 'Ошибка сохранения: disk full');
  await expectScreen(page, 'main_identity');
  assert.equal(await page.locator('#next').textContent(), 'Далее →');
  await j.screenshot('40-save-failed');
  assert.equal((await j.api.state()).main.node.hostname, 'half-filled');

  // Once saving works again, the same edit goes through.
  await page.unroute('**/api/wizard/step');
  await back(page);
  await expectScreen(page, 'profile');
  s = await serverState(j, (st) => st.main.node.hostname === 'unsaved-edit', 'the edit kept through the failure');
  assert.equal(s.main.node.public_ip, '198.51.100.7');
}));
