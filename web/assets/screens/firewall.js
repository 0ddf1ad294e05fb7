// Screen "firewall": the firewall-sync settings, its IP aliases and forwarding rules.
// An alias or rule change saves the screen as typed together with the change, so no
// unsaved edit is lost to the redraw.
import { post } from '../api.js';
import { el, joinList, splitList, textOf } from '../dom.js';
import { button, checkbox, field, grid, screenHeader, section, textArea, textInput, withButtons } from '../forms.js';
import { aliasTable, ruleTable } from '../firewall/aliases.js';
import { defaultPortRules } from '../firewall/default_ports.js';
import { REFUSED } from '../modal.js';
import { panelUsersView } from '../panels.js';
import { list, saveStep, section as stateSection } from '../state.js';

const PORTS_HELP = 'Одно правило в строке: port[/proto][@источник]. Без @ правило действует для каждого разрешённого IP, ' +
  '@any — для всех, @ip,cidr,алиас — только для перечисленных источников. SSH (22) и порт установщика открываются отдельно.';

function interfacePicker(iface, ip) {
  const listNode = el('div', { className: 'iface-list', hidden: true });
  const detect = button('Определить', async () => {
    detect.disabled = true;
    try {
      const answer = await post('/api/detect/interfaces');
      if (answer === undefined) return;
      const entries = Array.isArray(answer.interfaces) ? answer.interfaces : [];
      listNode.replaceChildren(...(entries.length ? entries.map((entry) => button(
        `${entry.name} — ${entry.ip} (${entry.cidr})`, () => {
          iface.value = entry.name;
          ip.value = entry.ip;
          listNode.hidden = true;
        }, { kind: 'btn-small iface-choice' })) : [el('span', { className: 'muted', text: 'Интерфейсы не найдены' })]));
      listNode.hidden = false;
    } catch (err) {
      window.alert(`Ошибка: ${err.message}`);
    } finally {
      detect.disabled = false;
    }
  }, { kind: 'btn-small' });
  return [withButtons(iface, detect), listNode];
}

function create(ctx) {
  const stored = stateSection('firewall');
  const node = stateSection('main.node');
  const system = stateSection('system');
  const iface = textInput(stored.wan_iface || node.wan_iface || system.wan_iface || '');
  const ip = textInput(stored.wan_ip || node.public_ip || system.public_ip || '');
  const restore = checkbox('Восстанавливать ip_forward при синхронизации', stored.restore_ip_forward !== false);
  const storedIPs = list('firewall.allowed_ips');
  const allowedIPs = textInput(joinList(storedIPs.length ? storedIPs : list('ufw.vpn_allowed')));
  const storedPorts = list('firewall.allowed_ports');
  const ports = textArea((storedPorts.length ? storedPorts : defaultPortRules()).join('\n'), { rows: 6, className: 'mono' });

  const collectData = () => ({
    ...stored,
    wan_iface: textOf(iface),
    wan_ip: textOf(ip),
    restore_ip_forward: restore.input.checked,
    allowed_ips: splitList(allowedIPs.value),
    allowed_ports: splitList(ports.value, '\n'),
  });
  const saveWith = async (change) => {
    const data = collectData();
    change(data);
    try {
      if (!(await saveStep('firewall', data))) return REFUSED;
    } catch (err) {
      window.alert(`Ошибка сохранения: ${err.message}`);
      return REFUSED;
    }
    ctx.redraw();
    return undefined;
  };

  const element = el('div', { className: 'screen', data: { screen: 'firewall' } },
    screenHeader('firewall-sync', 'Правила firewall и проброс портов, которые firewall-sync применяет на ноде.'),
    section('Интерфейс',
      grid(field('WAN интерфейс', el('div', {}, ...interfacePicker(iface, ip))), field('WAN IP', ip)),
      restore, panelUsersView()),
    section('Разрешённые IP (whitelist)', field('IP адреса (через запятую)', allowedIPs)),
    section('Открытые порты (формируются автоматически)', field('Правила (по одному в строке)', ports, { hint: PORTS_HELP })),
    section('IP Алиасы', aliasTable(saveWith)),
    section('Правила форвардинга', ruleTable(saveWith)));

  return { element, check: () => [], collect: () => ({ step: 'firewall', data: collectData() }) };
}

export default { create };
