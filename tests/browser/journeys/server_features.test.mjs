// Buttons that lean on the server's generators and host detection: they fill their
// fields from the answer, and when the server lacks the feature (501) or fails, the
// operator is told in plain words and what was typed stays. Detection answers are
// stubbed in the browser, so no test ever asks the outside world for this host's
// address.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { besideField, expectDialog, expectScreen, field, goTo, loggedIn, waitForValue } from '../lib/wizard.mjs';

const NOT_IMPLEMENTED = { status: 501, contentType: 'application/json', body: '{"error":"not implemented: host detection"}\n' };

function json(body) {
  return { status: 200, contentType: 'application/json', body: JSON.stringify(body) };
}

test('detection and generator buttons fill fields or say plainly why not', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await loggedIn(j);
  await goTo(page, 'main_identity');
  await expectScreen(page, 'main_identity');
  const detectIP = besideField(page, 'Публичный IP *', 'Определить');
  const detectWAN = besideField(page, 'WAN интерфейс', 'Определить');

  await field(page, 'Публичный IP *').fill('typed-before');
  await page.route('**/api/detect/ip', (route) => route.fulfill(NOT_IMPLEMENTED));
  await detectIP.click();
  await expectDialog(j, 'сервер установщика пока не поддерживает эту функцию');
  assert.equal(await field(page, 'Публичный IP *').inputValue(), 'typed-before');

  await page.unroute('**/api/detect/ip');
  await page.route('**/api/detect/ip', (route) => route.fulfill(json({ ip: '203.0.113.77', iface: 'ens3' })));
  await page.route('**/api/detect/interfaces', (route) => route.fulfill(json({ interfaces: [
    { name: 'ens3', ip: '203.0.113.77', cidr: '203.0.113.77/24' }, { name: 'ens4', ip: '10.0.0.2', cidr: '10.0.0.2/8' }] })));
  await detectIP.click();
  await waitForValue(field(page, 'Публичный IP *'), /^203\.0\.113\.77$/);
  assert.equal(await field(page, 'WAN интерфейс').inputValue(), 'ens3');
  await field(page, 'WAN интерфейс').fill('');
  await detectWAN.click();
  await page.waitForFunction(() => document.querySelectorAll('#wan-iface-list option').length === 2);
  assert.equal(await field(page, 'WAN интерфейс').inputValue(), 'ens3');

  // The MTProxy secret comes from the server's generator.
  await goTo(page, 'main_services');
  await expectScreen(page, 'main_services');
  await page.getByLabel('Установить MTProxy').check();
  const generator = await j.api.call('POST', '/api/generate/secret', { bytes: 16 });
  await besideField(page, 'Секрет', 'Сгенерировать').click();
  if (generator.status === 501) {
    await expectDialog(j, 'Не удалось сгенерировать: сервер установщика пока не поддерживает эту функцию');
    assert.equal(await field(page, 'Секрет').inputValue(), '');
  } else {
    await waitForValue(field(page, 'Секрет'), /^[0-9a-f]{32}$/);
  }
  assert.equal(await page.locator('[data-gen="gen-secret-mt"]').isDisabled(), false);
}));
