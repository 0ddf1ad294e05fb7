// Screen "profile": which panels this node gets on top of the base platform.
import { el } from '../dom.js';
import { button, screenHeader, section } from '../forms.js';
import { openImportDialog } from '../answers_dialogs.js';
import { detectedInstall, section as stateSection } from '../state.js';

const BASE = [
  ['auth', 'Единая авторизация и SSO для всех панелей.'],
  ['main-admin', 'Основная платформа: сервер, пользователи, TLS/NGINX, приложения и кластерность.'],
  ['firewall-sync-admin', 'Единый слой управления firewall-правилами, собранными из настроек установки.'],
];

const EXISTING = [['wg_admin', 'wg-admin'], ['web_admin', 'web-admin'], ['firewall', 'firewall-sync'], ['auth', 'auth (fwadmin)']];

function card(name, description, { checked, fixed }) {
  const input = el('input', { type: 'checkbox', checked, disabled: fixed });
  const node = el('label', { className: `module-card${fixed ? ' fixed' : ''}`, data: { module: name } },
    input,
    el('div', { className: 'module-text' },
      el('div', { className: 'module-head' }, el('span', { className: 'module-name', text: name }),
        fixed ? el('span', { className: 'badge badge-ok', text: '✓ всегда' }) : null),
      el('div', { className: 'module-desc', text: description })));
  node.input = input;
  return node;
}

function addonBanner() {
  const found = detectedInstall();
  if (found.mode !== 'addon') return null;
  const present = EXISTING.filter(([key]) => found.existing?.[key]).map(([, name]) => name);
  return el('div', { className: 'banner banner-warn' },
    el('strong', { text: '⟳ Обнаружена существующая установка' }),
    el('div', { text: `Уже установлено: ${present.length ? present.join(', ') : '—'}.` }),
    el('div', { text: 'Отметьте модули, которые нужно добавить или обновить.' }));
}

function create(ctx) {
  const profile = stateSection('profile');
  const components = stateSection('components');
  const wg = card('wg-admin', 'Панель управления WireGuard серверами, клиентами и uplink-ами.',
    { checked: Boolean(profile.wg_admin || components.wg_admin) });
  const web = card('web-admin', 'Панель управления клиентскими туннелями: SSH, Hysteria2, VLESS, Trojan, STUNNEL, L3.',
    { checked: Boolean(profile.web_admin || components.web_admin) });
  const server = card('server-admin',
    'Панель управления серверными VPN-сервисами и tunnel endpoints, включая несколько экземпляров.',
    { checked: Boolean(profile.server_admin || components.server_admin || components.vpn_server) });

  const element = el('div', { className: 'screen', data: { screen: 'profile' } },
    screenHeader('Модули установки', 'Базовая платформа ставится всегда. Выберите дополнительные панели для этой ноды.'),
    addonBanner(),
    section('Основные компоненты', el('div', { className: 'cards' },
      BASE.map(([name, description]) => card(name, description, { checked: true, fixed: true })))),
    section('Дополнительные модули', el('div', { className: 'cards' }, wg, web, server)),
    section('Готовая конфигурация',
      el('p', { className: 'muted', text: 'Есть файл конфигурации (.brenlocfg), сохранённый в прошлый раз? Загрузите его — все шаги заполнятся автоматически.' }),
      button('⬆ Загрузить конфигурацию', () => openImportDialog(ctx), { kind: 'btn-accent' })));

  return {
    element,
    check: () => [],
    collect: () => ({
      step: 'profile',
      data: {
        preset: 'modules',
        enable_vpn: server.input.checked,
        enable_mon: false,
        enable_proxy: false,
        wg_admin: wg.input.checked,
        web_admin: web.input.checked,
        server_admin: server.input.checked,
      },
    }),
  };
}

export default { create };
