'use strict';

// Texts are set with textContent only: nothing from the server becomes markup.
// $, api, cell and renderNav come from static/brenlo.js.
const SELF = 'firewall';

function post(path, data) {
  return api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(data) });
}

function show(id, text, className) {
  const el = $(id);
  el.textContent = text || '';
  el.hidden = !text;
  if (className !== undefined) el.className = 'message ' + className;
}

function showReload(result) {
  const out = $('output');
  const lines = (result && result.output) || [];
  out.textContent = lines.join('\n');
  out.hidden = lines.length === 0;
}

function renderPorts(ports) {
  const rows = $('ports');
  rows.replaceChildren();
  for (const p of ports) {
    const tr = document.createElement('tr');
    tr.append(cell(p.spec, 'mono'));
    tr.append(cell(p.service));
    const origin = cell('');
    const badge = document.createElement('span');
    badge.className = 'badge ' + p.origin;
    badge.textContent = p.origin === 'installer' ? 'установщик' : 'вручную';
    origin.append(badge);
    tr.append(origin);
    tr.append(cell(p.reason));
    const action = cell('', 'action');
    if (!p.readonly) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'secondary';
      button.textContent = 'Закрыть';
      button.addEventListener('click', () => change({ action: 'remove', spec: p.spec }, 'Закрыть порт ' + p.spec + '?'));
      action.append(button);
    } else {
      action.textContent = 'только чтение';
      action.classList.add('muted');
    }
    tr.append(action);
    rows.append(tr);
  }
}

function renderRest(data) {
  $('wan-if').textContent = data.wan_if || '—';
  $('wan-ip').textContent = data.wan_ip || '—';
  $('rules-file').textContent = data.rules_file;
  const ips = $('allowed-ips');
  ips.replaceChildren();
  for (const ip of data.allowed_ips) {
    const li = document.createElement('li');
    li.textContent = ip;
    ips.append(li);
  }
  const aliases = $('aliases');
  aliases.replaceChildren();
  for (const a of data.aliases) {
    const tr = document.createElement('tr');
    tr.append(cell(a.name, 'mono'), cell(a.value, 'mono'));
    aliases.append(tr);
  }
  const forward = $('forward');
  forward.replaceChildren();
  for (const r of data.forward) {
    const tr = document.createElement('tr');
    tr.append(cell(String(r.line)), cell(r.listen_ip + ':' + r.listen_port, 'mono'), cell(r.proto),
      cell(r.forward_ip + ':' + r.forward_port, 'mono'), cell(r.fw || 'ALLOWED_IPS', 'mono'));
    forward.append(tr);
  }
  show('forward-error', data.forward_error);
}

async function refresh() {
  try {
    const data = await api('api/rules');
    show('error', '');
    renderPorts(data.ports);
    renderRest(data);
  } catch (e) {
    show('error', 'Не удалось прочитать настройки файрвола: ' + e.message);
  }
}

async function run(request, busyText) {
  show('notice', busyText, '');
  try {
    const body = await request();
    show('notice', 'Готово: правила применены.', 'ok');
    showReload(body.reload);
    return true;
  } catch (e) {
    show('notice', e.message, 'error');
    showReload(e.body && e.body.reload);
    return false;
  } finally {
    await refresh();
  }
}

async function change(request, question) {
  if (question && !window.confirm(question)) return false;
  return run(() => post('api/ports', request), 'Сохранение и применение правил…');
}

async function start() {
  $('reload').addEventListener('click', () => run(() => post('api/reload', {}), 'Применение правил…'));
  $('add-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const ok = await change({ action: 'add', spec: $('spec').value.trim(), reason: $('reason').value.trim() });
    if (ok) $('add-form').reset();
  });
  try {
    const [session, links] = await Promise.all([api('api/session'), api('api/nav')]);
    $('user').textContent = session.user;
    renderNav('panels', SELF, links.links);
  } catch (e) {
    show('error', e.message);
  }
  await refresh();
}

start();
