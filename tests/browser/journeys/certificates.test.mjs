// The certificate registry on the TLS screen: creating and deleting a self-signed
// certificate first saves what was typed on the screen, so the redraw afterwards loses
// nothing. Needs the server's /api/cert/create; while it answers 501 the journey checks
// that the page says so plainly, keeps the fields, and then reports itself skipped.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { skipJourney, withJourney } from '../lib/journey.mjs';
import { expectDialog, expectScreen, field, goTo, loggedIn, serverState } from '../lib/wizard.mjs';

test('create and delete a self-signed certificate without losing unsaved fields', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await loggedIn(j);
  await goTo(page, 'main_domain_tls');
  await expectScreen(page, 'main_domain_tls');
  const status = page.locator('.status-line');
  const createButton = page.getByRole('button', { name: 'Создать / получить сертификат' });
  const creates = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/cert/create')) creates.push(JSON.parse(r.postData()));
  });
  assert.equal(await page.locator('td.empty').textContent(), 'Сертификатов пока нет');

  // Without the primary name nothing is posted.
  await createButton.click();
  assert.equal(await status.textContent(), 'Ошибка: Укажите основное имя');
  assert.deepEqual(creates, []);

  await field(page, 'Основное имя (FQDN) *').fill('node.example.test');
  await field(page, 'Прямые имена нод (по одному в строке, необязательно)').fill('alt.example.test\n\n');
  await field(page, 'HTTPS порт').fill('8443');
  const probe = await j.api.call('POST', '/api/cert/create', {});
  if (probe.status === 501) {
    await createButton.click();
    await page.locator('.status-line.error').waitFor();
    assert.equal(await status.textContent(), 'Ошибка: сервер установщика пока не поддерживает эту функцию');
    assert.equal(await field(page, 'HTTPS порт').inputValue(), '8443');
    const s = await j.api.state();
    assert.equal(s.main.domain.primary_fqdn, 'node.example.test', 'the fields were saved before the attempt');
    assert.equal(s.main.panels.https_port, 8443);
    await j.screenshot('50-cert-create-unavailable');
    skipJourney(t, 'needs POST /api/cert/create, which this server answers with 501 (not implemented yet)');
    return;
  }

  await createButton.click();
  await page.locator('.status-line.ok').waitFor();
  assert.equal(await status.textContent(), 'Сертификат добавлен.');
  assert.equal(creates.length, 1);
  assert.equal(creates[0].source, 'self_signed');
  assert.deepEqual(creates[0].alt_names, ['alt.example.test']);
  let s = await j.api.state();
  assert.equal(s.certificates.length, 1);
  const cert = s.certificates[0];
  assert.equal(cert.domain, 'node.example.test');
  assert.equal(s.main.panels.tls_mode, 'reuse');
  assert.equal(s.main.panels.cert_id, cert.id);
  assert.equal(s.main.panels.https_port, 8443);
  // The redrawn screen shows the certificate and still holds what was typed.
  const row = page.locator(`tr[data-cert="${cert.id}"] td`);
  assert.deepEqual((await row.allTextContents()).slice(0, 4),
    ['node.example.test', 'самоподписанный', 'node.example.test, alt.example.test', cert.not_after]);
  assert.equal(await field(page, 'HTTPS порт').inputValue(), '8443');
  assert.equal(await field(page, 'Основное имя (FQDN) *').inputValue(), 'node.example.test');
  assert.equal(await field(page, 'TLS для панелей').inputValue(), 'reuse');
  assert.equal(await field(page, 'Сертификат для панелей').inputValue(), cert.id);
  await j.screenshot('51-cert-created');

  // Deleting saves an unsaved edit first, too.
  await field(page, 'Домен (или IP)').fill('panels.example.test');
  await page.locator(`tr[data-cert="${cert.id}"]`).getByRole('button', { name: 'Удал.' }).click();
  await expectDialog(j, 'Удалить сертификат?');
  await page.locator('td.empty').waitFor();
  s = await serverState(j, (st) => st.certificates === null || st.certificates.length === 0, 'no certificates');
  assert.equal(s.main.panels.domain, 'panels.example.test');
  assert.equal(await field(page, 'Домен (или IP)').inputValue(), 'panels.example.test');
  assert.equal(await field(page, 'TLS для панелей').inputValue(), 'self_signed');
}));
