// Importing an answers file from the profile screen: every refusal keeps the dialog
// open with the server's reason; a good file fills the wizard, marks every screen but
// the install screen as done and opens the install screen.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { expectScreen, field, loggedIn, sidebar } from '../lib/wizard.mjs';

const FILE_PASSWORD = 'answers-file-pass';

function file(name, text) {
  return { name, mimeType: 'application/octet-stream', buffer: Buffer.from(text, 'utf8') };
}

async function exportAnswers(j, password) {
  const answer = await j.api.call('POST', '/api/config/export', { password });
  assert.equal(answer.status, 200);
  return answer.text;
}

test('answers-file import from the profile screen', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await j.api.step('profile', { preset: 'modules', wg_admin: true });
  await j.api.step('main_identity', { node: { hostname: 'imported-node', public_ip: '203.0.113.44' }, access: {}, ha: {} });
  await j.api.step('users', [{ username: 'from-file', password: 'pw-in-file', shell: '/bin/bash' }]);
  const encrypted = await exportAnswers(j, FILE_PASSWORD);
  const plain = await exportAnswers(j, '');
  // The server moves on before the import, so the import visibly brings the file back.
  await j.api.step('main_identity', { node: { hostname: 'changed-later' }, access: {}, ha: {} });
  await j.api.step('profile', { preset: 'modules', wg_admin: false });

  await loggedIn(j);
  await expectScreen(page, 'profile');
  await page.getByRole('button', { name: '⬆ Загрузить конфигурацию' }).click();
  assert.equal(await page.locator('#modal-title').textContent(), 'Загрузить конфигурацию');
  assert.equal(await field(page, 'Пароль (если файл зашифрован)').getAttribute('type'), 'password');
  await j.screenshot('60-import-dialog');

  const errorLine = page.locator('.modal .form-error');
  const refusals = [
    { file: null, password: '', error: 'Выберите файл конфигурации' },
    { file: file('notes.txt', 'just some text'), password: '', error: 'файл не является конфигурацией инсталлятора' },
    { file: file('node.brenlocfg', encrypted), password: '', error: 'файл зашифрован — требуется пароль' },
    { file: file('node.brenlocfg', encrypted), password: 'wrong', error: 'неверный пароль или файл повреждён' },
  ];
  for (const refusal of refusals) {
    if (refusal.file) await page.locator('.modal input[type=file]').setInputFiles(refusal.file);
    await field(page, 'Пароль (если файл зашифрован)').fill(refusal.password);
    await page.locator('#modal-save').click();
    await page.locator('.modal .form-error:not([hidden])').waitFor();
    await page.waitForFunction((text) => document.querySelector('.modal .form-error').textContent === text, refusal.error);
    assert.equal(await page.locator('#modal').isVisible(), true, refusal.error);
    assert.equal((await j.api.state()).main.node.hostname, 'changed-later', refusal.error);
  }
  assert.equal(await errorLine.textContent(), 'неверный пароль или файл повреждён');

  await field(page, 'Пароль (если файл зашифрован)').fill(FILE_PASSWORD);
  await page.locator('#modal-save').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
  await expectScreen(page, 'install');
  const items = await sidebar(page);
  assert.deepEqual(items.map((i) => i.id), ['profile', 'main_identity', 'main_users', 'main_domain_tls', 'main_services',
    'wg_admin', 'firewall', 'install']);
  assert.deepEqual(items.map((i) => i.marker), ['✓', '✓', '✓', '✓', '✓', '✓', '✓', '▶']);
  const s = await j.api.state();
  assert.equal(s.main.node.hostname, 'imported-node');
  assert.equal(s.profile.wg_admin, true);
  assert.equal(s.users[0].username, 'from-file');
  assert.equal(s.current_step, 'install');
  assert.deepEqual(s.completed_steps ?? [], [], 'the marks are the page\'s own; the server keeps what the file carried');
  await j.screenshot('61-imported-install');

  // A file in the clear needs no password; reloading shows the server's progress.
  await page.reload();
  await expectScreen(page, 'install');
  await page.locator('.side-item[data-screen="profile"]').click();
  await expectScreen(page, 'profile');
  await page.getByRole('button', { name: '⬆ Загрузить конфигурацию' }).click();
  await page.locator('.modal input[type=file]').setInputFiles(file('plain.brenlocfg', plain));
  await page.locator('#modal-save').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
  await expectScreen(page, 'install');
}));
