// The wizard's screens: which exist for the chosen modules, in which order, under
// which sidebar label and group, and which module draws each.
import { vpnOn, webAdminOn, wgAdminOn } from './state.js';
import profile from './screens/profile.js';
import mainIdentity from './screens/main_identity.js';
import mainUsers from './screens/main_users.js';
import mainDomainTLS from './screens/main_domain_tls.js';
import mainServices from './screens/main_services.js';
import vpn from './screens/vpn.js';
import vpnPortForward from './screens/vpn_port_forward.js';
import webAdmin from './screens/web_admin.js';
import vpnL3 from './screens/vpn_l3.js';
import wgAdmin from './screens/wg_admin.js';
import firewall from './screens/firewall.js';
import install from './screens/install.js';

const always = () => true;

export const SCREENS = [
  { id: 'profile', label: 'Модули', group: 'Настройка', present: always, view: profile },
  { id: 'main_identity', label: 'MAIN: Сервер', group: 'MAIN', present: always, view: mainIdentity },
  { id: 'main_users', label: 'MAIN: Пользователи', group: 'MAIN', present: always, view: mainUsers },
  { id: 'main_domain_tls', label: 'MAIN: TLS и NGINX', group: 'MAIN', present: always, view: mainDomainTLS },
  { id: 'main_services', label: 'MAIN: Приложения', group: 'MAIN', present: always, view: mainServices },
  { id: 'vpn', label: 'server-admin: VPN', group: 'server-admin', present: vpnOn, view: vpn },
  { id: 'vpn_port_forward', label: 'server-admin: Туннели', group: 'server-admin', present: vpnOn, view: vpnPortForward },
  { id: 'web_admin', label: 'web-admin', group: 'web-admin', present: webAdminOn, view: webAdmin },
  { id: 'vpn_l3', label: 'web-admin: L3 туннели', group: 'web-admin', present: webAdminOn, view: vpnL3 },
  { id: 'wg_admin', label: 'wg-admin', group: 'wg-admin', present: wgAdminOn, view: wgAdmin },
  { id: 'firewall', label: 'firewall-sync', group: 'Итог', present: always, view: firewall },
  { id: 'install', label: 'Установка', group: 'Итог', present: always, view: install },
];

// Older step ids, as earlier wizards recorded them, shown as today's screens.
const ALIASES = {
  components: 'profile',
  vpn_components: 'vpn', wireguard: 'vpn', openvpn_tcp: 'vpn', openvpn_udp: 'vpn',
  system: 'main_identity',
  users: 'main_users',
  certificate: 'main_domain_tls', names: 'main_domain_tls',
  ufw: 'firewall',
  admin_services: 'main_services', reservation: 'main_services',
  vpn_tunnels: 'vpn_l3',
};

export function screenId(id) {
  if (!id) return 'profile';
  return Object.hasOwn(ALIASES, id) ? ALIASES[id] : id;
}

export function visibleScreens(state) {
  return SCREENS.filter((screen) => screen.present(state));
}

export function screenById(id) {
  return SCREENS.find((screen) => screen.id === id);
}

// Maps the recorded progress onto today's screens; touches only the mirror.
export function normaliseProgress(state, currentScreen) {
  const ids = visibleScreens(state).map((screen) => screen.id);
  const completed = [];
  for (const raw of Array.isArray(state.completed_steps) ? state.completed_steps : []) {
    const id = screenId(raw);
    if (id !== 'install' && ids.includes(id) && !completed.includes(id)) completed.push(id);
  }
  state.completed_steps = completed;
  const current = screenId(state.current_step || currentScreen || 'profile');
  state.current_step = ids.includes(current) ? current : 'profile';
  return state;
}
