// Screen "main_domain_tls": the node's names, its TLS certificate with the registry,
// and the nginx front door of the panels.
import { el, intOf, show, splitList, textOf } from '../dom.js';
import { button, checkbox, field, fileInput, grid, numberInput, screenHeader, secretInput, section, select, statusLine,
  textArea, textInput } from '../forms.js';
import { certificates, primaryDomain, section as stateSection, serverAdminOn, state, webAdminOn, wgAdminOn }
  from '../state.js';
import { problem } from '../validation.js';
import { certificateChoices, certificateTable, createCertificate } from './cert_registry.js';

const MODES = [
  ['self_signed', 'Самоподписанный (автоматически, без домена)'],
  ['certbot', 'Let\'s Encrypt (публичный домен, ACME)'],
  ['upload', 'Загрузить с компьютера'],
];
const CHALLENGES = [
  ['http', 'HTTP-01 (порт 80, только одно имя)'],
  ['dns', 'DNS-01 через API (без порта 80, wildcard, несколько имён)'],
];
const PROVIDERS = [['regru', 'reg.ru'], ['cloudflare', 'Cloudflare'], ['route53', 'AWS Route 53'], ['digitalocean', 'DigitalOcean']];
// Each provider's credentials by the variable name its DNS hook reads.
const CREDENTIALS = {
  regru: [['REGRU_API_Username', 'Логин reg.ru', false], ['REGRU_API_Password', 'Пароль API reg.ru', true]],
  cloudflare: [['CF_Token', 'Cloudflare API Token', true]],
  route53: [['AWS_ACCESS_KEY_ID', 'AWS Access Key ID', false], ['AWS_SECRET_ACCESS_KEY', 'AWS Secret Access Key', true]],
  digitalocean: [['DO_API_KEY', 'DigitalOcean API Token', true]],
};
const CREATE_LABEL = 'Создать / получить сертификат';

// Files chosen for upload live only while this screen is drawn.
let uploaded = {};
// A message for the next drawing (after a certificate was added).
let notice = '';

function readUpload(picker, slot) {
  const file = picker.input.files?.[0];
  if (!file) return;
  const reader = new FileReader();
  reader.onload = () => {
    uploaded[slot] = String(reader.result);
  };
  reader.onerror = () => {
    delete uploaded[slot];
    picker.setName('Не удалось прочитать файл');
  };
  reader.readAsText(file);
}

function uploadField(label, slot) {
  const picker = fileInput('.pem,.crt,.key,.cer,text/plain');
  picker.input.addEventListener('change', () => readUpload(picker, slot));
  return field(label, picker);
}

function credentialInputs(stored) {
  const blocks = {};
  for (const [provider, keys] of Object.entries(CREDENTIALS)) {
    const inputs = keys.map(([key, label, secret]) => {
      const control = secret ? secretInput(stored[key] || '') : textInput(stored[key] || '');
      return { key, input: control.input || control, node: field(label, control) };
    });
    blocks[provider] = { inputs, node: grid(...inputs.map((i) => i.node)) };
  }
  return blocks;
}

function panelTLSInitial(stored, haveCerts) {
  const valid = haveCerts ? ['reuse', 'self_signed', 'certbot'] : ['self_signed', 'certbot'];
  if (haveCerts) return !stored || stored === 'self_signed' || !valid.includes(stored) ? 'reuse' : stored;
  return valid.includes(stored) ? stored : 'self_signed';
}

function panelList() {
  const names = ['auth', 'main-admin', 'firewall-sync-admin'];
  if (wgAdminOn()) names.push('wg-admin');
  if (webAdminOn()) names.push('web-admin');
  if (serverAdminOn()) names.push('server-admin');
  return el('div', { className: 'chips' }, names.map((n) => el('span', { className: 'chip', text: n })));
}

function create(ctx) {
  uploaded = {};
  const s = state();
  const domain = stateSection('main.domain');
  const tls = stateSection('main.tls');
  const panels = stateSection('main.panels');
  const admin = stateSection('admin_services');
  const haveCerts = certificates().length > 0;
  const storedDirect = Array.isArray(domain.direct_names) && domain.direct_names.length ? domain.direct_names : s.direct_names;
  const f = {
    primary: textInput(domain.primary_fqdn || s.primary_name || stateSection('system').domain || '',
      { placeholder: 'node1.example.com' }),
    direct: textArea((Array.isArray(storedDirect) ? storedDirect : []).join('\n'), { rows: 3, placeholder: 'n1.example.com' }),
    mode: select(MODES, tls.mode || 'self_signed'),
    email: textInput(tls.email || stateSection('certbot').email || '', { placeholder: 'admin@example.com' }),
    challenge: select(CHALLENGES, tls.challenge || 'http'),
    provider: select(PROVIDERS, tls.dns_provider || 'regru'),
    creds: credentialInputs(stateSection('main.tls.dns_creds')),
    nginx: checkbox('Публиковать панели через Nginx (HTTPS)', panels.nginx_enabled !== false),
    panelDomain: textInput(panels.domain || admin.domain || primaryDomain()),
    panelPort: numberInput(panels.https_port || admin.port || 443),
    panelTLS: select([
      ...(haveCerts ? [['reuse', 'Использовать сертификат шага «Домен и TLS» (рекомендуется)']] : []),
      ['self_signed', 'Самоподписанный'], ['certbot', 'Let\'s Encrypt']],
    panelTLSInitial(panels.tls_mode || admin.tls_mode, haveCerts)),
    panelCert: select(certificateChoices(), panels.cert_id || admin.cert_id || certificates()[0]?.id),
  };
  const multiNote = el('div', { className: 'note', text: 'Несколько имён → только DNS-01.' });
  const status = statusLine();
  const createButton = button(CREATE_LABEL, () => runCreate(ctx, f, createButton, status), { kind: 'btn-accent' });
  const certbotBlock = el('div', {}, grid(field('Email для Let\'s Encrypt', f.email), field('Проверка (challenge)', f.challenge)),
    multiNote);
  const dnsBlock = el('div', {}, field('DNS-провайдер', f.provider), Object.values(f.creds).map((b) => b.node));
  const uploadBlock = grid(uploadField('Файл сертификата (PEM / fullchain)', 'cert'),
    uploadField('Файл приватного ключа (PEM)', 'key'));
  const certField = field('Сертификат для панелей', f.panelCert);

  const element = el('div', { className: 'screen', data: { screen: 'main_domain_tls' } },
    screenHeader('Main — Домен и TLS', 'Имена ноды, её TLS-сертификат и публикация панелей через Nginx.'),
    section('Имена ноды', field('Основное имя (FQDN) *', f.primary),
      field('Прямые имена нод (по одному в строке, необязательно)', f.direct)),
    section('Сертификат TLS', field('Тип', f.mode), certbotBlock, dnsBlock, uploadBlock,
      el('div', { className: 'toolbar' }, createButton), status),
    section('NGINX для панелей', f.nginx,
      grid(field('Домен (или IP)', f.panelDomain), field('HTTPS порт', f.panelPort)),
      field('TLS для панелей', f.panelTLS), certField,
      field('Публикуемые панели', panelList())),
    section('Добавленные сертификаты', certificateTable(ctx)));

  const refresh = () => {
    const names = nameCount(f);
    const httpOption = f.challenge.querySelector('option[value="http"]');
    httpOption.disabled = names > 1;
    if (names > 1) f.challenge.value = 'dns';
    const certbot = f.mode.value === 'certbot';
    show(certbotBlock, certbot);
    show(multiNote, certbot && names > 1);
    show(dnsBlock, certbot && f.challenge.value === 'dns');
    for (const [provider, block] of Object.entries(f.creds)) show(block.node, provider === f.provider.value);
    show(uploadBlock, f.mode.value === 'upload');
    show(certField, f.panelTLS.value === 'reuse');
  };
  for (const control of [f.primary, f.direct]) control.addEventListener('input', refresh);
  for (const control of [f.mode, f.challenge, f.provider, f.panelTLS]) control.addEventListener('change', refresh);
  refresh();
  if (notice) status.set(notice, 'ok');
  notice = '';

  return { element, check: () => check(f), collect: () => collect(f) };
}

function directNames(f) {
  return splitList(f.direct.value, '\n');
}

function nameCount(f) {
  return (textOf(f.primary) ? 1 : 0) + directNames(f).length;
}

// The credential inputs of the chosen provider, when the DNS challenge shows them.
function presentCredentials(f) {
  if (f.mode.value !== 'certbot' || f.challenge.value !== 'dns') return null;
  const creds = {};
  for (const { key, input } of f.creds[f.provider.value].inputs) {
    const value = input.value.trim();
    if (value) creds[key] = value;
  }
  return creds;
}

async function runCreate(ctx, f, createButton, status) {
  status.set('');
  createButton.disabled = true;
  createButton.textContent = 'Создание...';
  try {
    const primary = textOf(f.primary);
    if (!primary) throw new Error('Укажите основное имя');
    const source = f.mode.value;
    if (source === 'certbot' && directNames(f).length > 0) f.challenge.value = 'dns';
    const request = { source, domain: primary, alt_names: directNames(f), email: textOf(f.email),
      challenge: source === 'certbot' ? f.challenge.value || 'http' : '', dns_provider: f.provider.value,
      dns_creds: presentCredentials(f) || {} };
    if (source === 'upload') Object.assign(request, { cert_pem: uploaded.cert || '', key_pem: uploaded.key || '' });
    if (await createCertificate(ctx, request)) {
      notice = 'Сертификат добавлен.';
      ctx.redraw();
    }
  } catch (err) {
    status.set(`Ошибка: ${err.message}`, 'error');
  } finally {
    createButton.disabled = false;
    createButton.textContent = CREATE_LABEL;
  }
}

function check(f) {
  const problems = [];
  if (f.mode.value === 'certbot' && !textOf(f.primary)) {
    problems.push(problem('Для Let\'s Encrypt укажите основной FQDN.', f.primary));
  }
  if (f.mode.value === 'upload' && certificates().length === 0 && !(uploaded.cert && uploaded.key)) {
    problems.push(problem('Загрузите файлы сертификата и ключа, затем нажмите «Создать / получить сертификат».'));
  }
  return problems;
}

// The stored records with the screen's fields laid over them (the server replaces
// domain, tls and panels whole).
function collect(f) {
  const tls = stateSection('main.tls');
  const panels = stateSection('main.panels');
  const haveCerts = certificates().length > 0;
  const panelTLS = f.panelTLS.value || (haveCerts ? 'reuse' : 'self_signed');
  return {
    step: 'main_domain_tls',
    data: {
      domain: { ...stateSection('main.domain'), primary_fqdn: textOf(f.primary), direct_names: directNames(f) },
      tls: { ...tls, mode: f.mode.value, email: textOf(f.email) || tls.email || '', challenge: f.challenge.value || 'http',
        dns_provider: f.provider.value || tls.dns_provider || '', dns_creds: presentCredentials(f) ?? (tls.dns_creds || {}),
        cert_id: tls.cert_id || '' },
      panels: { ...panels, main_admin: true, wg_admin: wgAdminOn(), web_admin: webAdminOn(), server_admin: serverAdminOn(),
        firewall_admin: true, nginx_enabled: f.nginx.input.checked, https_port: intOf(f.panelPort, 443),
        domain: textOf(f.panelDomain), tls_mode: panelTLS, cert_id: panelTLS === 'reuse' ? f.panelCert.value : '' },
    },
  };
}

export default { create };
