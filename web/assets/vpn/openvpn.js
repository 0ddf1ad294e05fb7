// The OpenVPN block of the VPN screen: one PKI, its listeners (TCP and/or UDP) and the
// users they share. User changes save the whole screen at once (step "vpn").
import { generate, postStream } from '../api.js';
import { el, intOf, textOf } from '../dom.js';
import { dhEvent, readEvents } from '../dh_stream.js';
import { button, dataTable, field, numberInput, secretArea, secretInput, select, statusLine, switchBlock,
  textArea, textInput, withButtons } from '../forms.js';
import { openModal, REFUSED } from '../modal.js';
import { list, section as stateSection } from '../state.js';

const PKI = [
  ['ca_cert', 'CA сертификат', false], ['ca_key', 'CA ключ', true],
  ['server_cert', 'Серверный сертификат', false], ['server_key', 'Серверный ключ', true],
  ['tls_auth_key', 'TLS Auth ключ', true], ['dh_params', 'DH параметры (2048 bit)', false],
];
const DH_LABEL = 'Сгенерировать (~60с)';
const ALL_LABEL = 'Сгенерировать все сертификаты (CA + сервер + TLS-Auth + DH ~60с)';

// The key material: the unified PKI with empty members filled from the TCP server's
// section, provided either holds a CA certificate.
function storedPKI() {
  const pki = stateSection('vpn.openvpn.pki');
  const tcp = stateSection('openvpn_tcp');
  if (!pki.ca_cert && !tcp.ca_cert) return {};
  return Object.fromEntries(PKI.map(([key]) => [key, pki[key] || tcp[key] || '']));
}

function storedUsers() {
  const unified = list('vpn.openvpn.users');
  return (unified.length ? unified : list('openvpn_tcp.ccd_users')).filter((u) => u && typeof u === 'object');
}

function defaultListener(n) {
  return { enabled: true, proto: 'tcp', port: 3344, device: 'tun', tun_iface: `tun${n}`, network: `10.${7 + n}.0.0`,
    netmask: '255.255.255.0' };
}

function storedListeners() {
  const stored = list('vpn.openvpn.listeners').filter((l) => l && typeof l === 'object');
  if (stored.length) return stored;
  const picked = stateSection('vpn_components');
  const tcp = stateSection('openvpn_tcp');
  const udp = stateSection('openvpn_udp');
  const result = [];
  if (tcp.port || picked.openvpn_tcp) {
    result.push({ enabled: true, proto: 'tcp', port: tcp.port || 3344, device: 'tun', tun_iface: 'tun0',
      network: tcp.network || '10.8.0.0', netmask: '255.255.255.0' });
  }
  if (udp.port || picked.openvpn_udp) {
    result.push({ enabled: picked.openvpn_udp !== false, proto: 'udp', port: udp.port || 3344, device: 'tun',
      tun_iface: 'tun1', network: udp.network || '10.9.0.0', netmask: '255.255.255.0' });
  }
  if (result.length) return result;
  return [defaultListener(0), { ...defaultListener(1), proto: 'udp', network: '10.9.0.0' }];
}

function listenerRow(listener, index, onDelete) {
  const inputs = {
    enabled: el('input', { type: 'checkbox', checked: listener.enabled !== false, title: 'Вкл' }),
    proto: select([['tcp', 'tcp'], ['udp', 'udp']], listener.proto || 'tcp'),
    port: numberInput(listener.port || 3344, { className: 'narrow' }),
    tun: textInput(listener.tun_iface || `tun${index}`, { className: 'narrow' }),
    network: textInput(listener.network || '10.8.0.0'),
    netmask: textInput(listener.netmask || '255.255.255.0'),
  };
  const cell = (node) => el('td', {}, el('div', { className: 'field field-inline' }, node));
  const row = el('tr', { data: { listener: String(index) } },
    cell(inputs.enabled), cell(inputs.proto), cell(inputs.port), cell(inputs.tun), cell(inputs.network),
    cell(inputs.netmask),
    el('td', { className: 'actions' }, button('Удал.', onDelete, { kind: 'btn-small btn-danger' })));
  row.inputs = inputs;
  row.value = () => ({
    enabled: inputs.enabled.checked,
    proto: inputs.proto.value,
    port: intOf(inputs.port, 3344),
    device: 'tun',
    tun_iface: textOf(inputs.tun) || `tun${index}`,
    network: textOf(inputs.network),
    netmask: textOf(inputs.netmask),
  });
  return row;
}

function listenerTable(initial) {
  const body = el('tbody');
  const rows = [];
  const renumber = () => rows.forEach((row, i) => {
    row.dataset.listener = String(i);
  });
  const add = (listener) => {
    const row = listenerRow(listener, rows.length, () => {
      rows.splice(rows.indexOf(row), 1);
      row.remove();
      renumber();
    });
    rows.push(row);
    body.append(row);
  };
  initial.forEach(add);
  const node = el('div', {},
    el('div', { className: 'table-wrap' }, el('table', { className: 'table listeners' },
      el('thead', {}, el('tr', {}, ['Вкл', 'Proto', 'Порт', 'TUN', 'Сеть', 'Маска', ''].map((h) => el('th', { text: h })))),
      body)),
    el('div', { className: 'toolbar toolbar-after' },
      button('+ Добавить прослушиватель', () => add(defaultListener(rows.length)), { kind: 'btn-small' })));
  node.rows = rows;
  return node;
}

// The DH stream: progress lines replace each other until the result arrives.
async function generateDH(target, progress, dhButton) {
  dhButton.disabled = true;
  dhButton.textContent = 'Генерация...';
  let failed = false;
  try {
    const response = await postStream('/api/generate/dh', { bits: 2048 });
    if (response === undefined) return false;
    await readEvents(response.body, (raw) => {
      const event = dhEvent(raw);
      if (event.dh !== undefined) {
        target.value = event.dh;
        progress.set('Готово', 'ok');
      } else if (event.error !== undefined) {
        failed = true;
        progress.set(`Ошибка: ${event.error}`, 'error');
      } else {
        progress.set(event.progress);
      }
    });
  } catch (err) {
    failed = true;
    progress.set(`Ошибка: ${err.message}`, 'error');
  } finally {
    dhButton.disabled = false;
    dhButton.textContent = DH_LABEL;
  }
  return !failed && target.value !== '';
}

function pkiSection(f) {
  const input = (key) => f[key].input || f[key];
  const fill = (key, value) => {
    input(key).value = value ?? '';
  };
  const run = async (kind, params, apply) => {
    const answer = await generate(kind, params);
    if (answer) apply(answer);
    return answer !== undefined;
  };
  const steps = {
    ca: () => run('ca', { cn: 'VPN-CA', days: 3650 }, (a) => {
      fill('ca_cert', a.cert);
      fill('ca_key', a.key);
    }),
    server: () => {
      if (!textOf(input('ca_cert')) || !textOf(input('ca_key'))) throw new Error('Сначала сгенерируйте CA');
      return run('server-cert', { ca_cert: input('ca_cert').value, ca_key: input('ca_key').value, cn: 'vpn-server', days: 730 },
        (a) => {
          fill('server_cert', a.cert);
          fill('server_key', a.key);
        });
    },
    tlsAuth: () => run('tls-auth', {}, (a) => fill('tls_auth_key', a.key)),
  };
  const guarded = (step) => async () => {
    try {
      await step();
    } catch (err) {
      window.alert(err.message);
    }
  };
  const progress = statusLine();
  progress.classList.add('dh-progress');
  const dhButton = button(DH_LABEL, () => generateDH(input('dh_params'), progress, dhButton), { kind: 'btn-small' });
  const allButton = button(ALL_LABEL, async () => {
    allButton.disabled = true;
    try {
      for (const [label, step] of [['Генерация CA...', steps.ca], ['Генерация серверного сертификата...', steps.server],
        ['Генерация TLS-Auth...', steps.tlsAuth]]) {
        allButton.textContent = label;
        if (!(await step())) return;
      }
      allButton.textContent = 'Генерация DH (~60с)...';
      await generateDH(input('dh_params'), progress, dhButton);
    } catch (err) {
      window.alert(err.message);
    } finally {
      allButton.disabled = false;
      allButton.textContent = 'Сгенерировать все сертификаты';
    }
  }, { kind: 'btn-accent' });

  const beside = {
    ca_key: button('Сгенерировать CA', guarded(steps.ca), { kind: 'btn-small' }),
    server_key: button('Сгенерировать серверный сертификат', guarded(steps.server), { kind: 'btn-small' }),
    tls_auth_key: button('Сгенерировать', guarded(steps.tlsAuth), { kind: 'btn-small' }),
    dh_params: dhButton,
  };
  return el('div', { className: 'pki' },
    el('div', { className: 'toolbar' }, allButton),
    PKI.map(([key, label]) => field(label, beside[key] ? withButtons(f[key], beside[key]) : f[key])),
    progress);
}

export function openvpnBlock(saveWith) {
  const pki = storedPKI();
  const f = Object.fromEntries(PKI.map(([key, , secret]) => [key,
    secret ? secretArea(pki[key] || '', { rows: 2 }) : textArea(pki[key] || '', { rows: 2, className: 'mono' })]));
  const listeners = listenerTable(storedListeners());
  const users = storedUsers();
  const userRows = users.map((user, index) => el('tr', { data: { user: String(index) } },
    el('td', { className: 'mono', text: user.username || '' }),
    el('td', { className: user.ip ? 'mono' : 'muted', text: user.ip || 'авто' }),
    el('td', { className: user.password ? 'mono' : 'muted', text: user.password ? '••••••••' : 'авто' }),
    el('td', { className: 'actions' },
      button('Изм.', () => openUserDialog(saveWith, index), { kind: 'btn-small' }),
      button('Удал.', () => deleteUser(saveWith, index), { kind: 'btn-small btn-danger' }))));
  const block = switchBlock('OpenVPN', stateSection('vpn.openvpn').enabled !== false,
    el('p', { className: 'muted', text: 'Один PKI, общие пользователи — несколько прослушивателей (TCP и/или UDP).' }),
    pkiSection(f),
    el('h4', { className: 'sub-title', text: 'Прослушиватели' }),
    listeners,
    el('h4', { className: 'sub-title', text: 'Пользователи (CCD)' }),
    el('div', { className: 'toolbar' }, button('+ Добавить пользователя', () => openUserDialog(saveWith), { kind: 'btn-accent' })),
    dataTable(['Username', 'IP', 'Пароль', ''], userRows, 'Нет пользователей'));
  block.fields = f;
  block.listeners = listeners;
  return block;
}

export function collectOpenVPN(block) {
  const read = (node) => (node.input || node).value.trim();
  return {
    enabled: block.isOn(),
    pki: Object.fromEntries(PKI.map(([key]) => [key, read(block.fields[key])])),
    users: storedUsers(),
    listeners: block.listeners.rows.map((row) => row.value()),
  };
}

function openUserDialog(saveWith, index) {
  const editing = index !== undefined;
  const users = storedUsers();
  const user = editing ? users[index] : {};
  const username = textInput(user.username || '');
  const ip = textInput(user.ip || '');
  const password = secretInput(user.password || '');
  const gen = button('Сгенерировать', async () => {
    gen.disabled = true;
    try {
      const answer = await generate('secret', { bytes: 9 });
      if (answer) password.input.value = answer.secret;
    } catch (err) {
      window.alert(`Не удалось сгенерировать: ${err.message}`);
    } finally {
      gen.disabled = false;
    }
  }, { kind: 'btn-small' });
  openModal({
    title: editing ? 'Редактировать пользователя' : 'Добавить пользователя OpenVPN',
    body: el('div', { className: 'dialog-form' },
      field('Username', username),
      field('IP адрес в VPN-сети', ip, { hint: 'Пусто — назначится автоматически (следующий свободный)' }),
      field('Пароль', withButtons(password, gen), { hint: 'Пусто — пароль будет сгенерирован и показан в отчёте' })),
    onSave: () => {
      if (!textOf(username)) {
        window.alert('Username обязателен');
        return REFUSED;
      }
      const changed = { ...user, username: textOf(username), ip: textOf(ip), password: password.input.value };
      const next = users.slice();
      if (editing) next[index] = changed;
      else next.push(changed);
      return saveWith((data) => {
        data.openvpn.users = next;
      });
    },
  });
}

async function deleteUser(saveWith, index) {
  if (!window.confirm('Удалить?')) return;
  await saveWith((data) => {
    data.openvpn.users = storedUsers().filter((_, i) => i !== index);
  });
}
