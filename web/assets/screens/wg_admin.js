// Screen "wg_admin": where the WireGuard panel answers and who logs in; nothing to set.
import { el } from '../dom.js';
import { screenHeader, section } from '../forms.js';
import { panelAddressView, panelUsersView } from '../panels.js';

function create() {
  const element = el('div', { className: 'screen', data: { screen: 'wg_admin' } },
    screenHeader('wg-admin', 'Панель управления WireGuard серверами, клиентами и uplink-ами.'),
    section('Панель', panelAddressView('/wg-admin/'), panelUsersView()));
  return { element, check: () => [], collect: () => ({ step: 'wg_admin', data: {} }) };
}

export default { create };
