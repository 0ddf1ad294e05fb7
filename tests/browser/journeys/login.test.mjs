// Logging in and out: a wrong password is refused with the form's message, the right
// one opens the wizard, the session survives a reload through its cookie alone (the
// token never reaches browser storage), the install log socket is admitted by that
// cookie, a session lost mid-work keeps what was typed, and logout ends it all.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { back, expectScreen, field, next, serverState } from '../lib/wizard.mjs';

// Opens the install log socket the page's own way; resolves "open" or "refused".
function probeLogSocket(page) {
  return page.evaluate(async () => {
    const { openLogSocket } = await import('/assets/api.js');
    return new Promise((resolve) => {
      const socket = openLogSocket({ onOpen: () => resolve({ state: 'open', url: socket.url }) });
      socket.addEventListener('error', () => resolve({ state: 'refused', url: socket.url }));
      setTimeout(() => resolve({ state: 'timeout', url: socket.url }), 5000);
    });
  });
}

async function sessionCookie(j) {
  return (await j.page.context().cookies(j.installer.origin)).find((c) => c.name === 'session');
}

test('login: wrong then right password, reload stays in, logout', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await j.open();
  await page.locator('#login').waitFor({ state: 'visible' });
  assert.equal(await page.locator('.login-title').textContent(), 'Brenlo Installer');
  assert.equal(await page.locator('#app').isHidden(), true);

  await j.login('not-the-password');
  await page.locator('#login-error').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#login-error').textContent(), 'Неверный логин или пароль');
  assert.equal(await page.locator('#login-button').textContent(), 'Войти');
  assert.equal(await page.locator('#app').isHidden(), true);
  assert.equal(await sessionCookie(j), undefined);
  await j.screenshot('00-login-refused');

  await j.login();
  await expectScreen(page, 'profile');
  assert.equal(await page.locator('#login').isHidden(), true);
  assert.equal(await page.locator('#login-error').isHidden(), true);
  assert.equal(await page.locator('#user-name').textContent(), 'admin');
  assert.match(await page.locator('#version').textContent(), /^v\d+\.\d+\.\d+/);
  const cookie = await sessionCookie(j);
  assert.ok(cookie, 'the login set the session cookie');
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Lax');
  assert.equal(cookie.secure, true);
  const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.ok(!storage.includes(cookie.value), 'the session token is in no browser storage');
  assert.equal(storage, '{}{}');
  await j.screenshot('01-login-done-profile');

  // The install log socket is admitted by the cookie; no token travels in its URL.
  const socket = await probeLogSocket(page);
  assert.equal(socket.state, 'open');
  assert.equal(new URL(socket.url).search, '');

  // A reload keeps the session and returns to the screen the server remembers.
  await next(page);
  await expectScreen(page, 'main_identity');
  await page.reload();
  await expectScreen(page, 'main_identity');
  assert.equal(await page.locator('#login').isHidden(), true);
  assert.equal((await j.api.state()).current_step, 'main_identity');

  // The session ends under the operator's hands: the overlay comes up, and after the
  // new login the half-typed field is still there and saves on the way out.
  await field(page, 'Hostname').fill('typed-before-expiry');
  await page.evaluate(() => fetch('/api/auth/logout', { method: 'POST' }));
  await back(page);
  await page.locator('#login').waitFor({ state: 'visible' });
  await j.login();
  await page.locator('#login').waitFor({ state: 'hidden' });
  await expectScreen(page, 'main_identity');
  assert.equal(await field(page, 'Hostname').inputValue(), 'typed-before-expiry');
  assert.equal((await j.api.state()).main.node.hostname, '');
  await back(page);
  await expectScreen(page, 'profile');
  await serverState(j, (s) => s.main.node.hostname === 'typed-before-expiry', 'the hostname typed before the expiry');

  await page.locator('#logout').click();
  await page.locator('#login').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#app').isHidden(), true);
  assert.equal(await sessionCookie(j), undefined);
  assert.equal((await probeLogSocket(page)).state, 'refused');
  await page.reload();
  await page.locator('#login').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#app').isHidden(), true);
}));

// The wizard shows up only once its first screen is drawn: a sidebar click made the
// moment it appears stays where it led, even when the install status answers late.
test('login: the first click is not undone by a late start-up answer', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await page.route('**/api/install/status', async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await route.continue();
  });
  const statusAnswered = page.waitForResponse('**/api/install/status');
  await j.open();
  await j.login();
  await page.locator('#app').waitFor({ state: 'visible' });
  await page.locator('.side-item[data-screen="main_identity"]').click();
  await statusAnswered;
  await page.unroute('**/api/install/status');
  await expectScreen(page, 'main_identity');
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.side-item.current').getAttribute('data-screen'), 'main_identity');
  assert.equal(await page.locator('.screen').getAttribute('data-screen'), 'main_identity');
}));
