// Screen "main_services": the optional services of the base platform (encrypted DNS,
// Zabbix agent and proxy, MTProxy). A switched-off service keeps its stored settings.
import { el, intOf, joinList, show, splitList, textOf } from '../dom.js';
import { button, checkbox, field, grid, numberInput, screenHeader, secretInput, section, select, textInput, withButtons }
  from '../forms.js';
import { generatorButton, randomHex } from '../generators.js';
import { section as stateSection, serverAdminOn, webAdminOn, wgAdminOn } from '../state.js';
import { problem } from '../validation.js';

// The site whose TLS handshake MTProxy imitates unless the operator names another;
// the installer's own default for mtproxy.tls_domain.
const DEFAULT_FAKE_TLS_DOMAIN = 'www.google.com';

function fields() {
  const services = stateSection('main.services');
  const components = stateSection('components');
  const vpnComponents = stateSection('vpn_components');
  const dns = stateSection('dns');
  const zabbix = stateSection('zabbix');
  const proxy = stateSection('zabbix_proxy');
  const mt = stateSection('mtproxy');
  return {
    dnscrypt: checkbox('Установить DNSCrypt-proxy (зашифрованный DNS-резолвер)', services.dnscrypt || vpnComponents.dns),
    listenIPs: textInput(joinList(dns.listen_ips) || '127.0.0.1'),
    agent: checkbox('Zabbix Agent 2 (мониторинг сервера)', services.zabbix_agent || components.zabbix),
    proxy: checkbox('Zabbix Proxy (SQLite, локальный прокси мониторинга)', services.zabbix_proxy || components.zabbix_proxy),
    variant: select([['agent2', 'Zabbix Agent 2'], ['agent', 'Zabbix Agent']], zabbix.variant || 'agent2'),
    agentHostname: textInput(zabbix.hostname || ''),
    serverActive: textInput(zabbix.server_active || '127.0.0.1:10051'),
    psk: checkbox('PSK-шифрование', zabbix.psk_enabled),
    pskIdentity: textInput(zabbix.psk_identity || 'psk-agent'),
    pskKey: secretInput(zabbix.psk_key || ''),
    proxyHostname: textInput(proxy.hostname || 'zabbix-proxy'),
    proxyServer: textInput(proxy.server || ''),
    proxyMode: select([['active', 'Активный'], ['passive', 'Пассивный']], proxy.mode || 'active'),
    mtproxy: checkbox('Установить MTProxy', services.mtproxy || vpnComponents.mtproxy),
    mtVariant: select([['telemt', 'telemt — Rust, Fake-TLS (рекомендуется)'], ['official', 'Официальный MTProxy (Docker)']],
      mt.variant || 'telemt'),
    mtPort: numberInput(mt.port || 443),
    mtDomain: textInput(mt.tls_domain || DEFAULT_FAKE_TLS_DOMAIN),
    mtSecret: secretInput(mt.secret || ''),
  };
}

function create() {
  const f = fields();
  const pskButton = button('Сгенерировать', () => {
    f.pskKey.input.value = randomHex(32);
  }, { kind: 'btn-small' });
  const dnsBlock = field('Listen IP (через запятую)', f.listenIPs);
  const pskBlock = grid(field('PSK identity', f.pskIdentity), field('PSK ключ (256 бит, hex)', withButtons(f.pskKey, pskButton)));
  const agentBlock = el('div', { className: 'subpanel' },
    grid(field('Вариант агента', f.variant), field('Hostname агента', f.agentHostname), field('ServerActive', f.serverActive)),
    f.psk, pskBlock);
  const proxyBlock = el('div', { className: 'subpanel' },
    grid(field('Hostname прокси', f.proxyHostname), field('Zabbix Server', f.proxyServer), field('Режим', f.proxyMode)));
  const mtBlock = el('div', { className: 'subpanel' },
    grid(field('Реализация', f.mtVariant), field('Порт', f.mtPort), field('Fake-TLS домен', f.mtDomain, { hint: 'Маскировка SNI' })),
    field('Секрет', withButtons(f.mtSecret, generatorButton('gen-secret-mt', f.mtSecret))));

  const element = el('div', { className: 'screen', data: { screen: 'main_services' } },
    screenHeader('MAIN — Приложения', 'Дополнительные службы ноды. Отключённая служба сохраняет свои настройки.'),
    section('DNSCrypt-proxy', f.dnscrypt, dnsBlock),
    section('Мониторинг (Zabbix)', f.agent, agentBlock, f.proxy, proxyBlock),
    section('MTProxy (прокси для Telegram)', f.mtproxy, mtBlock));

  const refresh = () => {
    show(dnsBlock, f.dnscrypt.input.checked);
    show(agentBlock, f.agent.input.checked);
    show(pskBlock, f.psk.input.checked);
    show(proxyBlock, f.proxy.input.checked);
    show(mtBlock, f.mtproxy.input.checked);
  };
  for (const box of [f.dnscrypt, f.agent, f.psk, f.proxy, f.mtproxy]) box.input.addEventListener('change', refresh);
  refresh();

  return { element, check: () => check(f), collect: () => collect(f) };
}

function check(f) {
  const problems = [];
  if (f.mtproxy.input.checked && !f.mtSecret.input.value.trim()) {
    problems.push(problem('MTProxy: сгенерируйте секрет.', f.mtSecret));
  }
  if (f.agent.input.checked && f.psk.input.checked && !f.pskKey.input.value.trim()) {
    problems.push(problem('Zabbix: сгенерируйте PSK-ключ.', f.pskKey));
  }
  return problems;
}

// Every section this step replaces is sent whole: the stored one, with this screen's
// fields laid over it only while its service is switched on.
function collect(f) {
  const on = (box) => box.input.checked;
  const zabbix = stateSection('zabbix');
  const proxy = stateSection('zabbix_proxy');
  const mt = stateSection('mtproxy');
  const dns = stateSection('dns');
  return {
    step: 'main_services',
    data: {
      services: { ...stateSection('main.services'), dnscrypt: on(f.dnscrypt), mtproxy: on(f.mtproxy),
        zabbix_agent: on(f.agent), zabbix_proxy: on(f.proxy) },
      panels: { ...stateSection('main.panels'), main_admin: true, wg_admin: wgAdminOn(), web_admin: webAdminOn(),
        server_admin: serverAdminOn(), firewall_admin: true },
      firewall: { ...stateSection('main.firewall'), ...stateSection('firewall') },
      ha: stateSection('main.ha'),
      zabbix: on(f.agent) ? { ...zabbix, variant: f.variant.value || 'agent2', hostname: textOf(f.agentHostname),
        server_active: textOf(f.serverActive), psk_enabled: on(f.psk), psk_identity: textOf(f.pskIdentity),
        psk_key: f.pskKey.input.value.trim() } : zabbix,
      zabbix_proxy: on(f.proxy) ? { ...proxy, hostname: textOf(f.proxyHostname), server: textOf(f.proxyServer),
        mode: f.proxyMode.value || 'active' } : proxy,
      mtproxy: on(f.mtproxy) ? { ...mt, variant: f.mtVariant.value || 'telemt', port: intOf(f.mtPort, 443),
        tls_domain: textOf(f.mtDomain) || DEFAULT_FAKE_TLS_DOMAIN, secret: f.mtSecret.input.value.trim(),
        stats_port: mt.stats_port || 8888, workers: mt.workers || 1 } : mt,
      dns: on(f.dnscrypt) ? { ...dns, listen_ips: splitList(f.listenIPs.value) } : dns,
    },
  };
}

export default { create };
