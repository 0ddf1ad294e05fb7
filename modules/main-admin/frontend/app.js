'use strict';

// Texts are set with textContent only: nothing from the server becomes markup.
// $, api and cell come from static/brenlo.js.
const STATE_TEXT = {
  active: 'работает', inactive: 'остановлена', failed: 'сбой', activating: 'запускается',
  deactivating: 'останавливается', reloading: 'перезагружается', unknown: 'неизвестно',
};
const JOB_TEXT = {
  running: 'выполняется…', succeeded: 'успешно', failed: 'ошибка',
  detached: 'запущено в отдельной службе; панель перезапустится, ход обновления — в журнале ниже',
};

function renderComponents(data) {
  $('hostname').textContent = data.hostname || '—';
  const rows = $('components');
  rows.replaceChildren();
  const select = $('module');
  const chosen = select.value;
  select.replaceChildren();
  for (const c of data.components) {
    const tr = document.createElement('tr');
    if (!c.installed) tr.className = 'absent';
    tr.append(cell(c.title + ' (' + c.id + ')'));
    tr.append(cell(c.installed ? (c.version || '—') : 'не установлен'));
    tr.append(cell(c.unit || '—'));
    const state = c.installed && c.unit ? (STATE_TEXT[c.state] || c.state) : '—';
    tr.append(cell(state, c.installed && c.unit ? 'state-' + c.state : ''));
    const open = document.createElement('td');
    if (c.installed && c.path && c.id !== 'main-admin' && c.id !== 'brenlo-auth') {
      const a = document.createElement('a');
      a.href = c.path;
      a.textContent = 'Открыть';
      open.append(a);
    }
    tr.append(open);
    rows.append(tr);
    if (c.updatable && c.installed) {
      const option = document.createElement('option');
      option.value = c.id;
      option.textContent = c.title + ' (' + c.id + ', ' + (c.version || '—') + ')';
      select.append(option);
    }
  }
  if (chosen) select.value = chosen;
}

async function loadComponents() {
  const error = $('components-error');
  try {
    renderComponents(await api('api/components'));
    error.hidden = true;
  } catch (e) {
    error.textContent = e.message;
    error.hidden = false;
  }
}

async function loadSession() {
  try {
    const s = await api('api/session');
    $('user').textContent = s.user;
  } catch (e) { /* the login redirect has happened */ }
}

async function loadLog() {
  try {
    const log = await api('api/updates/log');
    $('log-text').textContent = log.text || 'Журнал пуст (' + log.path + ').';
  } catch (e) {
    $('log-text').textContent = e.message;
  }
}

function showJob(job) {
  $('job').hidden = false;
  $('job-title').textContent = job.action === 'prepare-deps'
    ? 'Подготовка зависимостей' : 'Обновление ' + job.module + ' до ' + job.version;
  let state = JOB_TEXT[job.state] || job.state;
  if (job.exit_code !== null && job.exit_code !== undefined) state += ' (код завершения ' + job.exit_code + ')';
  if (job.error) state += ': ' + job.error;
  $('job-state').textContent = state;
  $('job-output').textContent = job.output || '';
}

async function follow(id) {
  for (;;) {
    const job = await api('api/updates/' + encodeURIComponent(id));
    showJob(job);
    if (job.state !== 'running') break;
    await new Promise((resolve) => setTimeout(resolve, 1500));
  }
  loadComponents();
  if ($('log').open) loadLog();
}

async function startJob(request) {
  const error = $('update-error');
  error.hidden = true;
  try {
    const job = await api('api/updates', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    });
    showJob(job);
    await follow(job.id);
  } catch (e) {
    error.textContent = e.message;
    error.hidden = false;
  }
}

$('update-form').addEventListener('submit', (event) => {
  event.preventDefault();
  startJob({ action: 'apply', module: $('module').value, version: $('version').value.trim() });
});
$('prepare').addEventListener('click', () => startJob({ action: 'prepare-deps' }));
$('refresh').addEventListener('click', loadComponents);
$('log').addEventListener('toggle', () => { if ($('log').open) loadLog(); });

loadSession();
loadComponents();
api('api/updates').then((list) => {
  const last = list.jobs && list.jobs[0];
  if (last) follow(last.id);
}).catch(() => {});
