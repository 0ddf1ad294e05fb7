// What the panel screens show about the panels: where they answer and who logs in.
import { el } from './dom.js';
import { list, primaryDomain, section } from './state.js';

export function panelAddress(path) {
  const panels = section('main.panels');
  const admin = section('admin_services');
  const host = panels.domain || admin.domain || primaryDomain();
  if (!host) return null;
  return `https://${host}:${panels.https_port || admin.port || 443}${path}`;
}

export function panelAddressView(path) {
  const address = panelAddress(path);
  return address
    ? el('div', { className: 'panel-address' }, el('span', { className: 'muted', text: 'Адрес панели: ' }),
      el('span', { className: 'mono', text: address }))
    : el('div', { className: 'banner banner-warn', text: 'Домен не указан — задайте его на шаге «Nginx / TLS»' });
}

export function panelUsersView() {
  const names = list('admin_web_users').map((u) => u?.username).filter(Boolean);
  return el('div', { className: 'panel-users' }, el('span', { className: 'muted', text: 'Пользователи панели: ' }),
    el('span', { className: names.length ? 'mono' : 'muted',
      text: names.length ? names.join(', ') : 'не настроены (шаг «MAIN — Пользователи»)' }));
}
