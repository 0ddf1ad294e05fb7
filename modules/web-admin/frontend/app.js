'use strict';

// Texts are set with textContent only: nothing from the server becomes markup.
// $, api, cell and renderNav come from static/brenlo.js.
const MODE_TEXT = { l3_uplink: 'внешний канал L3', port_forward: 'проброс порта' };

function target(c) {
  if (c.mode === 'l3_uplink') return 'интерфейс ' + c.interface_name + ', MTU ' + c.mtu;
  return c.local_host + ':' + c.local_port + ' → ' + c.remote_host + ':' + c.remote_port + ' (' + c.protocol + ')';
}

function settingsList(settings) {
  const pre = document.createElement('pre');
  pre.textContent = Object.keys(settings || {}).sort()
    .map((k) => k + ' = ' + (typeof settings[k] === 'object' ? JSON.stringify(settings[k]) : String(settings[k])))
    .join('\n');
  return pre;
}

function renderConfigs(data) {
  const rows = $('configs');
  rows.replaceChildren();
  for (const c of data.configs) {
    const tr = document.createElement('tr');
    tr.append(cell(c.name || '—'), cell(c.type), cell(MODE_TEXT[c.mode] || c.mode), cell(target(c)),
      cell(c.enabled ? 'да' : 'нет'), cell(settingsList(c.settings)));
    rows.append(tr);
  }
}

async function loadConfigs() {
  try {
    renderConfigs(await api('api/configs'));
    $('configs-error').hidden = true;
  } catch (e) {
    $('configs-error').textContent = e.message;
    $('configs-error').hidden = false;
  }
}

$('refresh').addEventListener('click', loadConfigs);
api('api/session').then((s) => { $('user').textContent = s.user; }).catch(() => {});
api('api/nav').then((data) => renderNav('nav', 'web-admin', data.links)).catch(() => {});
loadConfigs();
