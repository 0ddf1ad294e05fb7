// The IP aliases and forwarding rules of the firewall screen: their tables and dialogs.
// Every change is handed to `saveWith`, which saves it together with the screen's
// unsaved fields.
import { el, intOf, textOf } from '../dom.js';
import { button, dataTable, field, numberInput, select, textInput } from '../forms.js';
import { openModal, REFUSED } from '../modal.js';
import { list, section } from '../state.js';

export function aliases() {
  return list('firewall.ip_aliases').filter((a) => a && typeof a === 'object');
}

export function forwardRules() {
  return list('firewall.forward_rules').filter((r) => r && typeof r === 'object');
}

// Replaces (index given), adds (no index) or removes (value null) one entry of a list.
function changed(items, index, value) {
  const next = items.slice();
  if (value === null) next.splice(index, 1);
  else if (index === undefined) next.push(value);
  else next[index] = value;
  return next;
}

function openAliasDialog(saveWith, index) {
  const editing = index !== undefined;
  const alias = editing ? aliases()[index] : {};
  const name = textInput(alias.name || '');
  const ip = textInput(alias.ip || '');
  openModal({
    title: editing ? 'Редактировать алиас' : 'Добавить IP алиас',
    body: el('div', { className: 'dialog-form' }, field('Имя', name), field('IP адрес', ip)),
    onSave: () => {
      if (!textOf(name) || !textOf(ip)) {
        window.alert('Имя и IP обязательны');
        return REFUSED;
      }
      const next = changed(aliases(), index, { ...alias, name: textOf(name), ip: textOf(ip) });
      return saveWith((data) => {
        data.ip_aliases = next;
      });
    },
  });
}

// The addresses a rule can listen on: the node's own, then the two catch-alls.
function listenChoices(stored) {
  const netplan = String(section('system').netplan_address || '').split('/')[0];
  const own = [section('firewall').wan_ip, section('system').public_ip, netplan, '0.0.0.0', '127.0.0.1'];
  const choices = [];
  for (const ip of [stored, ...own]) if (ip && !choices.includes(ip)) choices.push(ip);
  return choices.map((ip) => [ip, ip]);
}

function aliasChoices(emptyLabel) {
  const options = aliases().map((a) => [a.ip, `${a.name} (${a.ip})`]);
  return emptyLabel === undefined ? options : [['', emptyLabel], ...options];
}

function openRuleDialog(saveWith, index) {
  const editing = index !== undefined;
  const rule = editing ? forwardRules()[index] : {};
  const listenIP = select(listenChoices(rule.listen_ip), rule.listen_ip || section('firewall').wan_ip || '');
  const listenPort = numberInput(rule.listen_port || '');
  const proto = select([['tcp', 'tcp'], ['udp', 'udp']], rule.proto || 'tcp');
  const target = select(aliasChoices(), rule.forward_ip || '');
  const forwardPort = numberInput(rule.forward_port || '');
  const fw = select(aliasChoices('— любой источник —'), rule.fw || '');
  openModal({
    title: editing ? 'Редактировать правило' : 'Добавить правило форвардинга',
    body: el('div', { className: 'dialog-form' },
      field('Listen IP (IP сервера)', listenIP), field('Listen порт', listenPort), field('Протокол', proto),
      field('Цель — алиас', target), field('Forward порт', forwardPort),
      field('FW-ограничение источника (алиас, необязательно)', fw)),
    onSave: () => {
      const lport = intOf(listenPort, 0);
      const fport = intOf(forwardPort, 0);
      if (!listenIP.value || lport <= 0) {
        window.alert('Listen IP и порт обязательны');
        return REFUSED;
      }
      if (!target.value || fport <= 0) {
        window.alert(editing ? 'Выберите цель (алиас) и укажите Forward порт'
          : 'Выберите цель (алиас) и укажите Forward порт. Если алиасов нет — сначала добавьте их.');
        return REFUSED;
      }
      const next = changed(forwardRules(), index, { ...rule, listen_ip: listenIP.value, listen_port: lport,
        proto: proto.value, forward_ip: target.value, forward_port: fport, fw: fw.value });
      return saveWith((data) => {
        data.forward_rules = next;
      });
    },
  });
}

async function remove(saveWith, key, items, index) {
  if (!window.confirm('Удалить?')) return;
  await saveWith((data) => {
    data[key] = changed(items, index, null);
  });
}

function actions(edit, drop) {
  return el('td', { className: 'actions' },
    button('Изм.', edit, { kind: 'btn-small' }), button('Удал.', drop, { kind: 'btn-small btn-danger' }));
}

export function aliasTable(saveWith) {
  const rows = aliases().map((a, i) => el('tr', { data: { alias: String(i) } },
    el('td', { className: 'mono', text: a.name || '' }), el('td', { className: 'mono', text: a.ip || '' }),
    actions(() => openAliasDialog(saveWith, i), () => remove(saveWith, 'ip_aliases', aliases(), i))));
  return [el('div', { className: 'toolbar' }, button('+ Добавить алиас', () => openAliasDialog(saveWith), { kind: 'btn-accent' })),
    dataTable(['Имя', 'IP', ''], rows, 'Алиасов нет')];
}

export function ruleTable(saveWith) {
  const rows = forwardRules().map((r, i) => el('tr', { data: { rule: String(i) } },
    el('td', { className: 'mono', text: `${r.listen_ip || ''}:${r.listen_port || ''}` }),
    el('td', { text: r.proto || 'tcp' }),
    el('td', { className: 'mono', text: `${r.forward_ip || ''}:${r.forward_port || ''}` }),
    el('td', { className: 'mono', text: r.fw || '—' }),
    actions(() => openRuleDialog(saveWith, i), () => remove(saveWith, 'forward_rules', forwardRules(), i))));
  return [el('div', { className: 'toolbar' }, button('+ Добавить правило', () => openRuleDialog(saveWith), { kind: 'btn-accent' })),
    dataTable(['Listen (ip:port)', 'Proto', 'Forward (ip:port)', 'FW', ''], rows, 'Правил нет')];
}
