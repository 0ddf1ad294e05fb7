// Runs journey files with Node's own test runner. A journey that found no usable
// Chromium records why; the run then ends with 77, which CTest reports as skipped,
// never as passed.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node run.mjs JOURNEY.test.mjs...');
  process.exit(2);
}
const dir = mkdtempSync(path.join(os.tmpdir(), 'brenlo-journey-run-'));
const skipFile = path.join(dir, 'skipped');
const result = spawnSync(process.execPath, ['--test', '--test-reporter=spec', ...files], {
  stdio: 'inherit',
  env: { ...process.env, BRENLO_BROWSER_SKIP_FILE: skipFile },
});
let skipped = '';
try {
  skipped = readFileSync(skipFile, 'utf8').trim();
} catch {
  // Nothing skipped.
}
rmSync(dir, { recursive: true, force: true });
if (result.status !== 0) process.exit(result.status ?? 1);
if (skipped) {
  console.log(`SKIPPED: ${skipped.split('\n')[0]}`);
  process.exit(77);
}
process.exit(0);
