// Screen "web_admin": where the tunnel panel answers, who logs in, and which client
// runtimes the node gets for it.
import { el } from '../dom.js';
import { checkbox, screenHeader, section } from '../forms.js';
import { panelAddressView, panelUsersView } from '../panels.js';
import { section as stateSection } from '../state.js';

const RUNTIMES = [
  ['install_ssh', 'SSH tunnels (openssh-client / autossh / sshpass)'],
  ['install_hysteria', 'Hysteria2 client'],
  ['install_xray', 'Xray client для VLESS/Trojan'],
  ['install_stunnel', 'STUNNEL4 wrapper'],
  ['install_l3', 'L3 tunnels runtime (sing-box)'],
  ['install_openvpn', 'OpenVPN client tools'],
  ['install_wg_tools', 'WireGuard tools'],
];

function create() {
  const stored = stateSection('web_admin');
  const boxes = RUNTIMES.map(([key, label]) => [key,
    checkbox(label, key === 'install_ssh' ? stored[key] !== false : stored[key])]);
  const element = el('div', { className: 'screen', data: { screen: 'web_admin' } },
    screenHeader('web-admin', 'Панель управления клиентскими туннелями. Её служба работает от имени пользователя web-admin.'),
    section('Панель', panelAddressView('/web-admin/'), panelUsersView()),
    section('Клиентские компоненты', el('div', { className: 'checks' }, boxes.map(([, box]) => box))));
  return {
    element,
    check: () => [],
    collect: () => ({ step: 'web_admin',
      data: { ...stored, ...Object.fromEntries(boxes.map(([key, box]) => [key, box.input.checked])) } }),
  };
}

export default { create };
