// One journey: a fresh installer, a fresh browser profile, a page on the wizard and a
// second client for the server's view. Everything is torn down afterwards; when
// Chromium cannot start the journey is recorded as skipped (run.mjs exits 77).
import { appendFileSync, mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { apiClient } from './api.mjs';
import { BrowserUnavailable, openBrowser } from './browser.mjs';
import { LOGIN, PASSWORD, startInstaller } from './installer.mjs';

export const OUT = process.env.BRENLO_BROWSER_OUT || path.resolve('browser-out');

// Skips the whole journey with a reason that run.mjs turns into CTest's skip status.
export function skipJourney(t, reason) {
  if (process.env.BRENLO_BROWSER_SKIP_FILE) appendFileSync(process.env.BRENLO_BROWSER_SKIP_FILE, `${reason}\n`);
  t.skip(reason);
}

export async function withJourney(t, body) {
  let browser;
  try {
    browser = await openBrowser();
  } catch (err) {
    if (err instanceof BrowserUnavailable) return skipJourney(t, err.message);
    throw err;
  }
  const installer = await startInstaller().catch(async (err) => {
    await browser.close();
    throw err;
  });
  const failureShot = `failed-${t.name.replace(/[^a-z0-9]+/gi, '-')}`;
  rmSync(path.join(OUT, `${failureShot}.png`), { force: true });
  const page = browser.context.pages()[0] || await browser.context.newPage();
  page.setDefaultTimeout(30000);
  const dialogs = [];
  // Alerts are recorded and confirmations answered yes unless a step says otherwise.
  let confirmAnswer = true;
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (dialog.type() === 'confirm' && !confirmAnswer) await dialog.dismiss();
    else await dialog.accept();
  });
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  const j = {
    t, page, installer, dialogs, pageErrors,
    api: await apiClient(installer),
    setConfirm(answer) {
      confirmAnswer = answer;
    },
    async open() {
      await page.goto(installer.origin + '/');
    },
    async login(password = PASSWORD) {
      await page.locator('#login-name').fill(LOGIN);
      await page.locator('#login-password').fill(password);
      await page.locator('#login-button').click();
    },
    async screenshot(name) {
      mkdirSync(OUT, { recursive: true });
      await page.screenshot({ path: path.join(OUT, `${name}.png`), fullPage: false });
    },
  };
  try {
    await body(j);
    if (pageErrors.length > 0) throw new Error(`errors on the page: ${pageErrors.join('; ')}`);
  } catch (err) {
    await j.screenshot(failureShot).catch(() => {});
    err.message += `\n--- installer stderr (tail) ---\n${installer.stderr().slice(-3000)}`;
    throw err;
  } finally {
    await browser.close();
    await installer.stop();
  }
  return undefined;
}
