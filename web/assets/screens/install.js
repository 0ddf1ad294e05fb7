// Screen "install": the summary, the final checks, the start, the live log with its
// progress, and after the end the report, the ZIP and the CA certificate. At start-up
// it takes the page over when an installation runs or has ended, so a reload never
// hides a result.
import { ApiError, fetchFile, get, post } from '../api.js';
import { openExportDialog } from '../answers_dialogs.js';
import { el } from '../dom.js';
import { saveResponse } from '../downloads.js';
import { button, screenHeader, section } from '../forms.js';
import { finalChecks } from '../install/checks.js';
import { bindLog, connectLog, fillLog, logRecords, startPolling, stopLive } from '../install/live.js';
import { loadPlan, previewSection } from '../install/preview.js';
import { summary } from '../install/summary.js';
import { section as stateSection, state } from '../state.js';
import { showProblems } from '../validation.js';

const ZIP_NAME = 'brenlo-install-report.zip';
const CONNECTION_LOST = 'Связь с установщиком потеряна, повторяем попытку...';


// ready: never ran; running; stopped: a critical step ended it; partial: it ran to
// the end with failed components; success.
function phase(s) {
  if (s.installing) return 'running';
  if (s.done) return s.error ? 'partial' : 'success';
  return s.error ? 'stopped' : 'ready';
}

function copyStatus(status) {
  const s = state();
  s.installing = Boolean(status.installing);
  s.done = Boolean(status.done);
  s.error = typeof status.error === 'string' ? status.error : '';
}

function statusLine(s) {
  switch (phase(s)) {
    case 'running':
      return el('div', { className: 'install-status running' }, el('span', { className: 'spinner' }), 'Установка выполняется...');
    case 'success':
      return el('div', { className: 'install-status ok', text: '✓ Установка завершена успешно' });
    case 'partial':
      return el('div', { className: 'install-status warn', text: `✗ Ошибка: ${s.error}` });
    case 'stopped':
      return el('div', { className: 'install-status error', text: `✗ Ошибка: ${s.error}` });
    default:
      return null;
  }
}

async function start(ctx, root, startButton) {
  const problems = finalChecks(state()).map((message) => ({ message }));
  showProblems(root, problems);
  if (problems.length > 0) return;
  startButton.disabled = true;
  startButton.textContent = 'Запуск...';
  try {
    if ((await post('/api/install/start')) === undefined) return;
  } catch (err) {
    // Already running (another tab, an earlier click): follow that run.
    if (!(err instanceof ApiError && err.status === 409)) {
      window.alert(`Ошибка запуска: ${err.message}`);
      startButton.disabled = false;
      startButton.textContent = 'Начать установку';
      return;
    }
  }
  copyStatus({ installing: true, done: false, error: '' });
  ctx.show('install');
}

async function downloadZip(zipButton) {
  zipButton.disabled = true;
  zipButton.textContent = 'Формирование...';
  try {
    const response = await fetchFile('GET', '/api/report/zip');
    if (response !== undefined) await saveResponse(response, ZIP_NAME);
  } catch (err) {
    window.alert(`Ошибка скачивания ZIP: ${err.message}`);
  } finally {
    zipButton.disabled = false;
    zipButton.textContent = '⬇ Скачать ZIP';
  }
}

function reportButtons() {
  const zip = button('⬇ Скачать ZIP', () => downloadZip(zip));
  return [
    button('Открыть отчёт', () => window.open('/api/report', '_blank', 'noopener'), { kind: 'btn-accent' }),
    zip,
  ];
}

function caNote() {
  if (stateSection('admin_services').tls_mode !== 'self_signed') return null;
  return el('div', { className: 'banner banner-warn ca-note' },
    el('div', { text: 'Панели работают с самоподписанным сертификатом. Добавьте CA-сертификат в доверенные ' +
      'сертификаты вашего компьютера, чтобы браузер открывал панели без предупреждений.' }),
    el('a', { className: 'btn btn-small', attrs: { href: '/api/ca-cert', download: 'brenlo-admin-ca.crt' },
      text: '⬇ Скачать CA-сертификат' }));
}

function actions(ctx, root, s) {
  const exportButton = () => button('⬇ Скачать конфигурацию', openExportDialog);
  switch (phase(s)) {
    case 'ready':
    case 'stopped': {
      const startButton = button('Начать установку', () => start(ctx, root, startButton), { kind: 'btn-primary' });
      return [el('div', { className: 'toolbar' }, startButton, exportButton())];
    }
    case 'success':
    case 'partial':
      return [el('div', { className: 'toolbar' }, exportButton(), reportButtons()), caNote()];
    default:
      return [];
  }
}

// "Шаг N из M": the planned steps the log has reached so far.
function progressView() {
  const bar = el('progress', { className: 'install-progress', max: 1, value: 0 });
  const text = el('span', { className: 'muted' });
  const node = el('div', { className: 'progress-row' }, bar, text);
  let planIds = null;
  const update = (records) => {
    if (!planIds) return;
    const seen = new Set(records.map((r) => r?.step).filter(Boolean));
    const reached = planIds.filter((id) => seen.has(id)).length;
    bar.max = planIds.length || 1;
    bar.value = reached;
    text.textContent = `Шаг ${reached} из ${planIds.length}`;
  };
  node.setPlan = (ids) => {
    planIds = ids;
  };
  node.update = update;
  return node;
}

function create(ctx) {
  const s = state();
  const running = phase(s) === 'running';
  const connection = el('div', { className: 'status-line error connection-line', hidden: true });
  const logArea = el('div', { className: 'terminal install-log', attrs: { role: 'log', 'aria-live': 'polite' } });
  const progress = progressView();
  const root = el('div', { className: 'screen', data: { screen: 'install' } },
    screenHeader('Установка', 'Проверьте конфигурацию и запустите установку.'));
  const parts = [section('Сводка конфигурации', summary()), statusLine(s), connection, ...actions(ctx, root, s),
    section('Журнал установки', running ? progress : null, logArea), section('Что будет выполнено', previewSection())];
  root.append(...parts.filter(Boolean));

  bindLog(logArea, (records) => progress.update(records));
  if (running) {
    loadPlan().then((plan) => {
      if (plan) {
        progress.setPlan(plan.map((step) => step.id));
        progress.update(logRecords());
      }
    }).catch(() => {});
    connectLog();
    startPolling({
      onLost: () => {
        connection.textContent = CONNECTION_LOST;
        connection.hidden = false;
      },
      onAlive: () => {
        connection.hidden = true;
      },
      onEnd: (status) => {
        copyStatus(status);
        ctx.show('install');
      },
    });
  }
  return { element: root, check: () => [], collect: () => null, leave: stopLive };
}

// Called at start-up with the shell's showScreen: true when a running or finished
// installation took the page over.
export async function resumeInstall(showScreen) {
  let status;
  try {
    status = await get('/api/install/status');
  } catch {
    return false;
  }
  if (!status || !(status.installing || status.done || status.error)) return false;
  copyStatus(status);
  fillLog(status);
  showScreen('install');
  return true;
}

export default { create };
