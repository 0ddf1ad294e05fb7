// What a journey reads off the wizard page and the few gestures it repeats.
import assert from 'node:assert/strict';

// The sidebar as the operator sees it: id, label and marker of every item.
export function sidebar(page) {
  return page.locator('.side-item').evaluateAll((items) => items.map((item) => ({
    id: item.dataset.screen,
    label: item.querySelector('.side-label').textContent,
    marker: item.querySelector('.side-marker').textContent,
  })));
}

export async function sidebarIds(page) {
  return (await sidebar(page)).map((item) => item.id);
}

export async function expectScreen(page, id) {
  await page.locator(`.screen[data-screen="${id}"]`).waitFor();
  assert.equal(await page.locator('.side-item.current').getAttribute('data-screen'), id);
}

export function bannerMessages(page) {
  return page.locator('.banner-problems li').allTextContents();
}

// A control by its visible label (exact text, the required star included).
export function field(page, label) {
  return page.locator('.screen, .modal').getByLabel(label, { exact: true });
}

// A button in the same row as a labelled field ("Определить", "Сгенерировать").
export function besideField(page, label, name) {
  return page.locator('.field').filter({ has: page.getByLabel(label, { exact: true }) })
    .getByRole('button', { name, exact: true });
}

export async function next(page) {
  await page.locator('#next').click();
}

export async function back(page) {
  await page.locator('#back').click();
}

export async function goTo(page, id) {
  await page.locator(`.side-item[data-screen="${id}"]`).click();
}

// Opens the wizard and logs in; the first screen is then on view.
export async function loggedIn(j) {
  await j.open();
  await j.login();
  await j.page.locator('#app').waitFor({ state: 'visible' });
}

// Waits until a condition on the server's state holds, then returns that state (the
// page saves asynchronously after a click).
export async function serverState(j, predicate = () => true, what = 'the expected state') {
  const deadline = Date.now() + 10000;
  let last;
  while (Date.now() < deadline) {
    last = await j.api.state();
    if (predicate(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`server state never showed ${what}`);
  return last;
}

// Waits for an alert or confirmation with exactly this message.
export async function expectDialog(j, message) {
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline && !j.dialogs.some((d) => d.message === message)) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(j.dialogs.some((d) => d.message === message), `no dialog "${message}" in ${JSON.stringify(j.dialogs)}`);
}

// Waits until an input's value matches; the page fills fields after its own requests.
export async function waitForValue(locator, pattern) {
  const deadline = Date.now() + 5000;
  let value;
  while (Date.now() < deadline) {
    value = await locator.inputValue();
    if (pattern.test(value)) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`value ${JSON.stringify(value)} never matched ${pattern}`);
  return value;
}

// Waits until a condition the page reaches on its own (a socket opened or closed, a
// count of requests) holds; a loaded machine can be slow to get there.
export async function eventually(condition, what, ms = 10000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline && !condition()) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(condition(), what);
}
