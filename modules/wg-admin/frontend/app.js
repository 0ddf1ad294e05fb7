'use strict';

// Texts are set with textContent only: nothing from the server becomes markup.
// $, api, cell and renderNav come from static/brenlo.js.

function showError(id, error) {
  $(id).textContent = error ? error.message : '';
  $(id).hidden = !error;
}

function renderPeers(data) {
  const s = data.server;
  $('server').textContent = s
    ? 'Интерфейс ' + s.interface + ', адрес ' + s.address + ', порт ' + s.listen_port
    : 'Сервер WireGuard ещё не найден на узле.';
  const rows = $('peers');
  rows.replaceChildren();
  for (const p of data.peers) {
    const tr = document.createElement('tr');
    const key = document.createElement('code');
    key.textContent = p.public_key;
    let action = 'ключ неизвестен';
    if (p.has_config) {
      action = document.createElement('a');
      action.href = 'api/peers/' + encodeURIComponent(p.id) + '/config';
      action.textContent = 'config';
      action.setAttribute('download', '');
    }
    tr.append(cell(p.name || '—'), cell(p.address || '—'), cell(key), cell(action));
    rows.append(tr);
  }
}

function renderUplinks(data) {
  const rows = $('uplinks');
  rows.replaceChildren();
  for (const u of data.uplinks) {
    const tr = document.createElement('tr');
    tr.append(cell(u.name || '—'), cell(u.interface_name || '—'), cell(u.enabled ? 'да' : 'нет'));
    rows.append(tr);
  }
}

async function load(path, render, errorId) {
  try {
    render(await api(path));
    if (errorId) showError(errorId, null);
  } catch (e) {
    if (errorId) showError(errorId, e);
  }
}

function refresh() {
  load('api/peers', renderPeers, 'peers-error');
  load('api/uplinks', renderUplinks, 'uplinks-error');
}

$('refresh').addEventListener('click', refresh);
load('api/session', (s) => { $('user').textContent = s.user; });
load('api/nav', (data) => renderNav('nav', 'wg-admin', data.links));
refresh();
