'use strict';

// Texts are set with textContent only: nothing from the server becomes markup.
// $, api, cell and renderNav come from static/brenlo.js.
const ACTIVE_TEXT = {
  active: 'работает', inactive: 'остановлена', failed: 'сбой', activating: 'запускается',
  deactivating: 'останавливается', reloading: 'перезагружается', unknown: 'неизвестно',
};
const ENABLED_TEXT = {
  enabled: 'включён', disabled: 'выключен', static: 'статический', masked: 'замаскирован',
  indirect: 'косвенный', generated: 'создан генератором', 'not-found': 'не установлена',
};
const SELF = 'server-admin';

function show(id, text) {
  $(id).textContent = text || '';
  $(id).hidden = !text;
}

function renderServices(list) {
  const rows = $('services');
  rows.replaceChildren();
  for (const s of list) {
    const tr = document.createElement('tr');
    tr.append(cell(s.title));
    tr.append(cell(s.unit));
    tr.append(cell(ACTIVE_TEXT[s.active] || s.active, 'state-' + s.active));
    tr.append(cell(ENABLED_TEXT[s.enabled] || s.enabled, 'state-' + s.enabled));
    const action = cell('', 'action');
    if (s.enabled !== 'not-found') {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'secondary';
      button.textContent = 'Перезапустить';
      button.addEventListener('click', () => restart(s.unit, button));
      action.append(button);
    }
    tr.append(action);
    rows.append(tr);
  }
}

async function refresh() {
  show('error', '');
  try {
    renderServices((await api('api/services')).services);
  } catch (e) {
    show('error', 'Не удалось получить состояние служб: ' + e.message);
  }
}

async function restart(unit, button) {
  if (!window.confirm('Перезапустить ' + unit + '? Подключённые клиенты этой службы будут отключены.')) return;
  button.disabled = true;
  show('error', '');
  show('notice', 'Перезапуск ' + unit + '…');
  try {
    await api('api/services/' + encodeURIComponent(unit) + '/restart', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
    });
    show('notice', 'Служба ' + unit + ' перезапущена.');
  } catch (e) {
    show('notice', '');
    show('error', e.message);
  }
  button.disabled = false;
  await refresh();
}

async function start() {
  $('refresh').addEventListener('click', refresh);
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
