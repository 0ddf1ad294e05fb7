// Debian's Chromium, headless, driven through playwright-core (which carries no browser
// of its own). Each journey gets a new, empty profile folder.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

// playwright-core is installed by the build (npm ci) into the build folder.
const require = createRequire(path.join(process.env.BRENLO_BROWSER_MODULES || path.resolve('node_modules'), 'x.js'));

export const CHROMIUM = process.env.BRENLO_CHROMIUM || '/usr/bin/chromium';

const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// The browser cannot be had on this machine: the journey is skipped, not passed.
export class BrowserUnavailable extends Error {}

export async function openBrowser() {
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
  } catch (err) {
    throw new Error(`playwright-core is not installed (the build runs npm ci): ${err.message}`);
  }
  if (!existsSync(CHROMIUM)) throw new BrowserUnavailable(`${CHROMIUM} is not installed`);
  const profile = mkdtempSync(path.join(os.tmpdir(), 'brenlo-chromium-'));
  let context;
  try {
    // The server's certificate comes from the installer's own CA, which this profile
    // does not know; the TLS set-up itself is tested by the binary's own tests.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, headless: true, args: FLAGS, ignoreHTTPSErrors: true,
      viewport: { width: 1280, height: 860 }, locale: 'ru-RU', timeout: 60000,
    });
  } catch (err) {
    rmSync(profile, { recursive: true, force: true });
    throw new BrowserUnavailable(`chromium cannot start: ${String(err.message).split('\n')[0]}`);
  }
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
