// The users screen and its dialog: a user whose name is markup is added, edited and
// deleted, and shows as plain text throughout; passwords stay masked in the dialog
// and never appear in the table.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { expectDialog, expectScreen, field, goTo, loggedIn, serverState } from '../lib/wizard.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const PASSWORD = 'S3cret-Journey-Pw';

async function saveDialog(page) {
  await page.locator('#modal-save').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
}

test('add, edit and delete a user whose name is markup', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await loggedIn(j);
  await goTo(page, 'main_users');
  await expectScreen(page, 'main_users');
  assert.equal(await page.locator('td.empty').textContent(), 'Нет пользователей — добавьте хотя бы одного');
  const positionReports = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/wizard/current')) positionReports.push(r.postData());
  });

  // An empty username is refused and the dialog stays open.
  await page.getByRole('button', { name: '+ Добавить' }).click();
  assert.equal(await page.locator('#modal-title').textContent(), 'Добавить пользователя');
  await page.locator('#modal-save').click();
  assert.deepEqual(j.dialogs.map((d) => d.message), ['Username обязателен']);
  assert.equal(await page.locator('#modal').isVisible(), true);

  // The password is masked, and the toggle shows and hides it.
  const password = field(page, 'Пароль');
  await password.fill(PASSWORD);
  assert.equal(await password.getAttribute('type'), 'password');
  const toggle = page.locator('.modal').getByTitle('Показать / скрыть пароль');
  await toggle.click();
  assert.equal(await password.getAttribute('type'), 'text');
  await toggle.click();
  assert.equal(await password.getAttribute('type'), 'password');

  // The generator button either fills the field or says plainly that the server
  // cannot generate yet.
  const generator = await j.api.call('POST', '/api/generate/password', {});
  j.dialogs.length = 0;
  await page.locator('.modal').getByRole('button', { name: 'Сгенерировать' }).click();
  if (generator.status === 501) {
    await expectDialog(j, 'Не удалось сгенерировать: сервер установщика пока не поддерживает эту функцию');
    assert.equal(await password.inputValue(), PASSWORD);
  } else {
    await page.waitForFunction(() => document.querySelector('.modal input[type=password]').value.length === 24);
    await password.fill(PASSWORD);
  }

  await field(page, 'Username').fill(HOSTILE);
  await page.getByLabel('Добавить в sudoers').check();
  await saveDialog(page);
  const cell = page.locator('tbody tr td').first();
  assert.equal(await cell.textContent(), HOSTILE);
  assert.equal(await page.locator('#content img').count(), 0);
  const tableText = await page.locator('.table').textContent();
  assert.ok(!tableText.includes(PASSWORD), 'the table never shows a password');
  assert.ok(tableText.includes('••••••••'));
  assert.ok(tableText.includes('sudo'));
  let s = await j.api.state();
  assert.deepEqual(s.users, [{ username: HOSTILE, password: PASSWORD, shell: '/bin/bash', sudoer: true,
    use_for_services: false }]);
  await j.screenshot('20-users-hostile-name');

  // Editing keeps the name as text in the dialog and saves the change.
  await page.getByRole('button', { name: 'Изм.' }).click();
  assert.equal(await page.locator('#modal-title').textContent(), 'Редактировать пользователя');
  assert.equal(await field(page, 'Username').inputValue(), HOSTILE);
  assert.equal(await field(page, 'Пароль').inputValue(), PASSWORD);
  await j.screenshot('21-users-dialog');
  await field(page, 'Shell').fill('/bin/zsh');
  await page.getByLabel('Использовать для доступа к панелям (web-admin / wg-admin / firewall-sync / server-admin)').check();
  await saveDialog(page);
  assert.equal(await page.locator('tbody tr td').nth(4).textContent(), '/bin/zsh');
  assert.equal(await page.locator('tbody tr td').nth(3).textContent(), 'панели');
  s = await j.api.state();
  assert.equal(s.users.length, 1);
  assert.equal(s.users[0].shell, '/bin/zsh');
  assert.equal(s.users[0].use_for_services, true);

  // Cancel changes nothing.
  await page.getByRole('button', { name: 'Изм.' }).click();
  await field(page, 'Username').fill('renamed');
  await page.locator('#modal-cancel').click();
  assert.equal(await cell.textContent(), HOSTILE);

  // Delete asks first; saying no keeps the user.
  j.dialogs.length = 0;
  j.setConfirm(false);
  await page.getByRole('button', { name: 'Удал.' }).click();
  await expectDialog(j, 'Удалить пользователя?');
  assert.equal(await page.locator('tbody tr').count(), 1);
  assert.equal(await cell.textContent(), HOSTILE);
  j.setConfirm(true);
  await page.getByRole('button', { name: 'Удал.' }).click();
  await page.locator('td.empty').waitFor();
  await serverState(j, (state) => state.users.length === 0, 'an empty user list');
  assert.deepEqual(j.dialogs.filter((d) => d.type === 'alert'), []);
  assert.deepEqual(positionReports, [], 'redrawing the screen does not report the position again');
}));
