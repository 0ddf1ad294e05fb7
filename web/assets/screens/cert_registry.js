// The certificate registry on the "main_domain_tls" screen: the table of added
// certificates and the create / delete actions. Both actions first save the screen's
// unsaved fields (without checks), since the screen is drawn anew afterwards.
import { post } from '../api.js';
import { el } from '../dom.js';
import { button, select } from '../forms.js';
import { certificates } from '../state.js';

const SOURCE_LABELS = { certbot: 'Let\'s Encrypt', self_signed: 'самоподписанный', upload: 'загружен' };

// Saves the screen, runs the change, reloads the state and redraws. False when the
// session is gone (the login overlay is up then); a failure throws.
async function saveThenChange(ctx, change) {
  if ((await ctx.saveCurrent()) !== true) return false;
  if ((await change()) === undefined) return false;
  await ctx.reloadState();
  return true;
}

export async function createCertificate(ctx, request) {
  return saveThenChange(ctx, () => post('/api/cert/create', request));
}

async function deleteCertificate(ctx, id) {
  if (!window.confirm('Удалить сертификат?')) return;
  try {
    if (await saveThenChange(ctx, () => post('/api/cert/delete', { id }))) ctx.redraw();
  } catch (err) {
    window.alert(`Ошибка: ${err.message}`);
  }
}

function validUntil(cert) {
  if (cert.not_after) return cert.not_after;
  return cert.source === 'certbot' ? 'выпустится при установке' : '—';
}

function names(cert) {
  return [cert.domain, ...(Array.isArray(cert.alt_names) ? cert.alt_names : [])].filter(Boolean).join(', ');
}

export function certificateTable(ctx) {
  const rows = certificates().map((cert) => el('tr', { data: { cert: String(cert.id || '') } },
    el('td', { text: cert.name || cert.domain || '—' }),
    el('td', { text: SOURCE_LABELS[cert.source] ?? String(cert.source ?? '') }),
    el('td', { className: 'mono', text: names(cert) }),
    el('td', { text: validUntil(cert) }),
    el('td', { className: 'actions' },
      button('Удал.', () => deleteCertificate(ctx, cert.id), { kind: 'btn-small btn-danger' }))));
  return el('div', { className: 'table-wrap' }, el('table', { className: 'table' },
    el('thead', {}, el('tr', {}, ['Имя', 'Тип', 'Имена (SAN)', 'Действует до', ''].map((h) => el('th', { text: h })))),
    el('tbody', {}, rows.length > 0 ? rows
      : el('tr', {}, el('td', { className: 'empty', attrs: { colspan: 5 }, text: 'Сертификатов пока нет' })))));
}

// "domain - source" for the choice of the panels' certificate.
export function certificateChoices() {
  return certificates().map((cert) => [cert.id, `${cert.domain || cert.id} - ${cert.source}`]);
}

// The certificate a service uses: every registry entry as "name - source"; the stored
// choice preselected, else the only certificate when there is exactly one.
export function certificateSelect(storedId) {
  const all = certificates();
  if (all.length === 0) {
    return select([['', '— нет сертификатов, добавьте на шаге «TLS сертификат» —']], '');
  }
  const options = all.map((cert) => [cert.id, `${cert.name || cert.domain || cert.id} - ${SOURCE_LABELS[cert.source] ?? cert.source}`]);
  const initial = storedId || (all.length === 1 ? all[0].id : '');
  return select(initial && !all.some((c) => c.id === initial) ? [['', '—'], ...options] : options, initial);
}
