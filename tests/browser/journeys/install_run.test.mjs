// The install screen against the real engine (scripts only rendered): the final checks
// block a start, the preview lists the plan, a start follows the live log to its
// outcome, a reload shows the same log once, a second start shows the separator once,
// and a start answered 409 or a status poll that loses the server are handled.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import path from 'node:path';
import { OUT, withJourney } from '../lib/journey.mjs';
import { bannerMessages, eventually, expectDialog, expectScreen, goTo, loggedIn } from '../lib/wizard.mjs';

const SEPARATOR = '──────── Новая попытка установки ────────';

async function logLines(page) {
  return page.locator('.install-log .log-line').allTextContents();
}

// Waits until the server reports the run over and the page shows its outcome with
// every line of the server's log.
async function waitOutcome(j) {
  const deadline = Date.now() + 180000;
  let status;
  do {
    await new Promise((r) => setTimeout(r, 300));
    status = (await j.api.call('GET', '/api/install/status')).json;
  } while (status.installing && Date.now() < deadline);
  assert.equal(status.installing, false, 'the run ended');
  await j.page.locator('.install-status.ok, .install-status.warn, .install-status.error').waitFor();
  const lines = status.log_buf.length + (status.error && !status.done ? 1 : 0);
  await j.page.waitForFunction((n) => document.querySelectorAll('.install-log .log-line').length === n, lines);
  return status;
}

// The page's log holds exactly the server's log, each line once.
async function expectServerLog(j, status) {
  const texts = status.log_buf.map((r) => r.text);
  if (status.error && !status.done) texts.push(`✗ Установка прервана: ${status.error}`);
  assert.deepEqual(await logLines(j.page), texts);
}

async function prepareNode(j) {
  await j.api.step('profile', { preset: 'modules' });
  await j.api.step('main_identity', { node: { hostname: 'journey-node', public_ip: '203.0.113.7', wan_iface: 'eth0' },
    access: {}, ha: {} });
}

test('final checks, the plan, a live run, a reload and a second start', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await prepareNode(j);
  await loggedIn(j);
  await goTo(page, 'install');
  await expectScreen(page, 'install');
  assert.equal(await page.locator('#next').isVisible(), false);

  // No user yet: the banner, and nothing is posted.
  const starts = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/install/start')) starts.push(r.method());
  });
  await page.getByRole('button', { name: 'Начать установку' }).click();
  await page.locator('.banner-problems').waitFor();
  assert.deepEqual(await bannerMessages(page), ['Пользователи: не добавлен ни один пользователь.']);
  assert.deepEqual(starts, []);

  // Saving a step moves the server's position: the reload opens that screen.
  await j.api.step('main_users', [{ username: 'operator', password: 'Op-Pass-1', shell: '/bin/bash' }]);
  await page.reload();
  await expectScreen(page, 'main_users');
  await goTo(page, 'install');
  await expectScreen(page, 'install');
  const summary = await page.locator('.summary-table').textContent();
  assert.match(summary, /journey-node \(203\.0\.113\.7\)/);
  assert.match(summary, /operator/);

  // The plan: one collapsible entry per planned step, scripts as plain text.
  const preview = (await j.api.call('GET', '/api/install/preview')).json;
  const planned = [...Object.keys(preview.scripts), ...Object.keys(preview.errors)];
  assert.ok(planned.length > 3, `a plan of ${planned.length} steps`);
  await page.getByRole('button', { name: 'Показать план установки' }).click();
  await page.locator('.plan-item').first().waitFor();
  assert.deepEqual(await page.locator('.plan-item').evaluateAll((items) => items.map((i) => i.dataset.step)), planned);
  const first = page.locator('.plan-item').first();
  assert.equal(await first.locator('.plan-script').isVisible(), false);
  await first.locator('summary').click();
  assert.equal(await first.locator('.plan-script').textContent(), preview.scripts[planned[0]]);
  assert.equal(await first.locator('.plan-script *').count(), 0, 'a script is text, never markup');
  await j.screenshot('70-install-plan');

  // The run: the spinner, then the outcome with the log as the server holds it.
  await page.getByRole('button', { name: 'Начать установку' }).click();
  await page.locator('.install-status.running').waitFor();
  await page.locator('.install-log .log-line').first().waitFor();
  await j.screenshot('71-install-running');
  let status = await waitOutcome(j);
  assert.ok(status.log_buf.length > 0);
  await expectServerLog(j, status);
  await j.screenshot('72-install-finished');

  // A reload returns to the install screen with the same log, once.
  await page.reload();
  await expectScreen(page, 'install');
  await page.locator('.install-log .log-line').first().waitFor();
  await expectServerLog(j, status);

  // A second start: the separator once, every line once.
  const again = page.getByRole('button', { name: 'Начать установку' });
  if (await again.count()) {
    await again.click();
  } else {
    assert.equal((await j.api.call('POST', '/api/install/start')).status, 200);
    await page.reload();
  }
  // The separator is logged the moment the server accepts the start.
  const started = Date.now();
  while (!(await j.api.call('GET', '/api/install/status')).json.log_buf.some((r) => r.text === SEPARATOR)) {
    assert.ok(Date.now() - started < 10000, 'the second start reached the server');
    await new Promise((r) => setTimeout(r, 100));
  }
  status = await waitOutcome(j);
  await expectServerLog(j, status);
  assert.equal((await logLines(page)).filter((line) => line === SEPARATOR).length, 1);
}));

test('a start answered 409 follows the running install; a lost poll says so and goes on', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await prepareNode(j);
  await j.api.step('main_users', [{ username: 'operator', password: 'Op-Pass-1', shell: '/bin/bash' }]);
  await loggedIn(j);
  await goTo(page, 'install');
  await expectScreen(page, 'install');

  // The server says a run is already going: the page follows it, no error alert. The
  // status answers come from the test until it lets the real server answer again.
  let statusMode = 'running';
  await page.route('**/api/install/start', (route) => route.fulfill({ status: 409, contentType: 'application/json',
    body: JSON.stringify({ error: 'installation already running' }) }));
  await page.route('**/api/install/status', (route) => {
    if (statusMode === 'lost') return route.abort('connectionrefused');
    if (statusMode === 'expired') return route.fulfill({ status: 401, contentType: 'application/json', body: '{"error":"unauthorized"}' });
    if (statusMode === 'running') {
      return route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ installing: true, done: false, error: '', log_buf: [] }) });
    }
    return route.continue();
  });
  const sockets = [];
  page.on('websocket', (ws) => sockets.push(ws));
  await page.getByRole('button', { name: 'Начать установку' }).click();
  await page.locator('.install-status.running').waitFor();
  assert.equal(j.dialogs.length, 0, JSON.stringify(j.dialogs));
  await eventually(() => sockets.length >= 1, 'the live view opened the log socket');
  assert.equal(await page.getByRole('button', { name: 'Начать установку' }).count(), 0);

  // Leaving the screen ends the socket and the polling; a reload (the running install
  // takes the page over) starts one of each.
  let polls = 0;
  page.on('request', (r) => {
    if (r.url().endsWith('/api/install/status')) polls += 1;
  });
  await goTo(page, 'firewall');
  await expectScreen(page, 'firewall');
  polls = 0;
  await new Promise((r) => setTimeout(r, 3500));
  assert.equal(polls, 0, 'no polling behind another screen');
  await eventually(() => sockets.every((ws) => ws.isClosed()), 'no log socket behind another screen');
  await page.reload();
  await expectScreen(page, 'install');
  await page.locator('.install-status.running').waitFor();
  polls = 0;
  await new Promise((r) => setTimeout(r, 3500));
  assert.ok(polls >= 1 && polls <= 3, `one poller, ${polls} polls in 3.5 s`);
  await eventually(() => sockets.filter((ws) => !ws.isClosed()).length === 1, 'one open log socket');

  // The session runs out during the run: the login overlay, and after logging in the
  // screen follows the run again.
  statusMode = 'expired';
  await page.locator('#login').waitFor({ state: 'visible' });
  statusMode = 'running';
  await j.login();
  await page.locator('#login').waitFor({ state: 'hidden' });
  await page.locator('.install-status.running').waitFor();
  polls = 0;
  await new Promise((r) => setTimeout(r, 3500));
  assert.ok(polls >= 1 && polls <= 3, `polling again, ${polls} polls in 3.5 s`);

  statusMode = 'lost';
  const lost = page.locator('.connection-line');
  await lost.waitFor({ state: 'visible' });
  assert.equal(await lost.textContent(), 'Связь с установщиком потеряна, повторяем попытку...');
  await j.screenshot('73-install-connection-lost');
  statusMode = 'real';
  // The real server has no run: the page shows the start again, the line is gone.
  await page.getByRole('button', { name: 'Начать установку' }).waitFor();
  assert.equal(await page.locator('.connection-line').isVisible(), false);
}));

// What the server's status says at start-up decides the install screen (the engine
// cannot reach every outcome yet, so the status answer is the test's own here).
test('each outcome of a run: status line, buttons, log', (t) => withJourney(t, async (j) => {
  const { page } = j;
  const log = [{ level: 'step', text: '▶ Пользователи', step: 'users' }, { level: 'warn', text: 'предупреждение', step: 'users' },
    { level: 'error', text: '✗ Zabbix не установлен: exit status 1', step: 'zabbix' }];
  const outcomes = [
    { name: 'success', status: { installing: false, done: true, error: '' }, line: '✓ Установка завершена успешно',
      buttons: ['⬇ Скачать конфигурацию', 'Открыть отчёт', '⬇ Скачать ZIP'], aborted: false },
    { name: 'partial', status: { installing: false, done: true, error: 'Не установлено компонентов: 1 — см. отчёт' },
      line: '✗ Ошибка: Не установлено компонентов: 1 — см. отчёт',
      buttons: ['⬇ Скачать конфигурацию', 'Открыть отчёт', '⬇ Скачать ZIP'], aborted: false },
    { name: 'stopped', status: { installing: false, done: false, error: 'Step users failed: exit status 2' },
      line: '✗ Ошибка: Step users failed: exit status 2', buttons: ['Начать установку', '⬇ Скачать конфигурацию'],
      aborted: true },
  ];
  let answer;
  await page.route('**/api/install/status', (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ ...answer, log_buf: log }) }));
  for (const outcome of outcomes) {
    answer = outcome.status;
    if (outcome.name === 'success') await loggedIn(j);
    else await page.reload();
    await expectScreen(page, 'install');
    const status = page.locator('.install-status');
    assert.equal(await status.textContent(), outcome.line, outcome.name);
    const buttons = await page.locator('.screen .toolbar .btn').allTextContents();
    assert.deepEqual(buttons.filter((b) => b !== 'Показать план установки'), outcome.buttons, outcome.name);
    const lines = await page.locator('.install-log .log-line').evaluateAll((n) => n.map((l) => [l.className, l.textContent]));
    const expected = [['log-line log-step', '▶ Пользователи'], ['log-line', 'предупреждение'],
      ['log-line log-error', '✗ Zabbix не установлен: exit status 1']];
    if (outcome.aborted) expected.push(['log-line log-error', `✗ Установка прервана: ${outcome.status.error}`]);
    assert.deepEqual(lines, expected, outcome.name);
    // Panels on a self-signed certificate (the default): the CA download with the report.
    const ca = page.getByRole('link', { name: '⬇ Скачать CA-сертификат' });
    assert.equal(await ca.count(), outcome.status.done ? 1 : 0, outcome.name);
    if (outcome.status.done) assert.equal(await ca.getAttribute('download'), 'brenlo-admin-ca.crt');
    await j.screenshot(`74-install-${outcome.name}`);
  }

  // The report opens in a new tab; the ZIP is fetched and saved, or its failure said.
  // A WireGuard peer gives the report a client file with its QR code.
  await j.api.step('vpn', { enabled: true, wireguard: { iface: 'wg0', address_cidr: '10.66.67.1/24', listen_port: 51820,
    public_key: 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=', peers: [{ name: 'phone', allowed_ips: '10.66.67.2/32',
      public_key: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', private_key: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=',
      keepalive: 25 }] } });
  answer = outcomes[1].status;
  await page.reload();
  const [report] = await Promise.all([page.waitForEvent('popup'), page.getByRole('button', { name: 'Открыть отчёт' }).click()]);
  assert.equal(new URL(report.url()).pathname, '/api/report');
  // The page the operator keeps: the heading, the system table, and what did not install.
  await report.getByRole('heading', { name: 'Brenlo Installer — Отчёт об установке' }).waitFor();
  await report.getByRole('heading', { name: 'Система' }).waitFor();
  // The peer's file: its QR code beside the text, big enough to scan off the screen, and
  // the copy button copies the text alone.
  const peer = report.locator('.section', { has: report.locator('figure.qr') });
  assert.equal(await peer.count(), 1);
  const code = await peer.locator('svg').boundingBox();
  assert.ok(code.width >= 200 && code.width === code.height, `QR code of ${code.width}x${code.height} px`);
  assert.equal(await peer.locator('figcaption').textContent(), 'QR-код для приложения WireGuard');
  await report.screenshot({ path: path.join(OUT, '75-report.png'), fullPage: true });
  await report.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: j.installer.origin });
  await report.bringToFront();
  await peer.getByRole('button', { name: 'Копировать' }).click();
  await peer.getByRole('button', { name: '✓' }).waitFor();
  const text = await peer.locator('pre').innerText();
  assert.ok(text.startsWith('[Interface]\nPrivateKey = yAnz5TF'), text);
  assert.equal(await report.evaluate(() => navigator.clipboard.readText()), text);
  await report.close();
  if ((await j.api.call('GET', '/api/report/zip')).status === 200) {
    const [zip] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '⬇ Скачать ZIP' }).click()]);
    assert.equal(zip.suggestedFilename(), 'brenlo-install-report.zip');
  } else {
    await page.getByRole('button', { name: '⬇ Скачать ZIP' }).click();
    await expectDialog(j, 'Ошибка скачивания ZIP: сервер установщика пока не поддерживает эту функцию');
    await page.getByRole('button', { name: '⬇ Скачать ZIP' }).waitFor();
  }
}));
