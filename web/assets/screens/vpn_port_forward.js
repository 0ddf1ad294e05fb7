// Screen "vpn_port_forward": the TLS/UDP transports in front of the VPN (Hysteria2,
// Xray VLESS, Trojan, STUNNEL4), each a block that can be switched off.
import { el, intOf, textOf } from '../dom.js';
import { field, grid, numberInput, screenHeader, secretInput, select, switchBlock, textInput, withButtons } from '../forms.js';
import { generatorButton } from '../generators.js';
import { list, primaryDomain, section as stateSection } from '../state.js';
import { problem } from '../validation.js';
import { certificateSelect } from './cert_registry.js';

// A public website Hysteria2 imitates for probes that do not authenticate.
const MASQUERADE_URL = 'https://www.bing.com';
const CERT_HINT = 'выберите сертификат (создайте его на шаге «Домен и TLS»).';

function stored(name) {
  const unified = stateSection(`vpn.${name}`);
  return Object.keys(unified).length ? unified : stateSection(name);
}

// A form field's text, else the stored value, else the default.
function text(input, storedValue, fallback = '') {
  return textOf(input.input || input) || storedValue || fallback;
}

function create() {
  const picked = stateSection('vpn_components');
  const hy = stored('hysteria');
  const xr = stored('xray');
  const tr = stored('trojan');
  const st = stored('stunnel');
  const domain = primaryDomain();
  const firstListenerPort = list('vpn.openvpn.listeners')[0]?.port || 3344;
  const f = {
    hyListen: textInput(hy.listen || ':443'),
    hyPass: secretInput(hy.auth_password || ''),
    hyObfs: select([['salamander', 'salamander (рекомендуется)'], ['none', 'без обфускации']],
      hy.obfs_type === '' && hy.listen ? 'none' : hy.obfs_type || 'salamander'),
    hyObfsPass: secretInput(hy.obfs_password || ''),
    hyMasq: textInput(hy.masquerade_url || MASQUERADE_URL),
    hyCert: certificateSelect(hy.cert_id),
    xrHost: textInput(xr.public_host || domain),
    xrPort: numberInput(xr.public_port || 8443),
    xrPath: textInput(xr.path || '/app-tcp'),
    xrMode: textInput(xr.transport_mode || 'packet-up'),
    xrUUID: textInput(xr.client_uuid || '', { className: 'mono' }),
    xrCert: certificateSelect(xr.cert_id),
    trHost: textInput(tr.public_host || domain),
    trPort: numberInput(tr.public_port || 9444),
    trPass: secretInput(tr.password || ''),
    trTransport: select([['tcp', 'tcp'], ['ws', 'websocket']], tr.transport || 'tcp'),
    trPath: textInput(tr.path || '/app-ip'),
    trCert: certificateSelect(tr.cert_id),
    stAccept: numberInput(st.accept_port || 4433),
    stConnect: numberInput(st.connect_port || firstListenerPort),
    stCert: certificateSelect(st.cert_id),
  };
  const blocks = {
    hy: switchBlock('Hysteria2', Boolean(hy.listen || picked.hysteria),
      grid(field('Listen (порт)', f.hyListen), field('OBFS тип', f.hyObfs)),
      field('Пароль аутентификации *', withButtons(f.hyPass, generatorButton('gen-pass-hy', f.hyPass))),
      field('OBFS пароль', withButtons(f.hyObfsPass, generatorButton('gen-obfs-hy', f.hyObfsPass))),
      grid(field('Masquerade URL', f.hyMasq), field('Сертификат', f.hyCert))),
    xr: switchBlock('Xray VLESS', Boolean(xr.listen_port > 0 || xr.public_port > 0 || picked.xray),
      grid(field('Публичный хост (SNI)', f.xrHost), field('Публичный порт', f.xrPort)),
      grid(field('Путь XHTTP', f.xrPath), field('Режим транспорта', f.xrMode)),
      field('Client UUID *', withButtons(f.xrUUID, generatorButton('gen-uuid-xr', f.xrUUID))),
      field('Сертификат', f.xrCert)),
    tr: switchBlock('Trojan', Boolean(tr.enabled || tr.public_port > 0 || picked.trojan),
      grid(field('Публичный хост (SNI)', f.trHost), field('Публичный порт', f.trPort)),
      field('Пароль Trojan *', withButtons(f.trPass, generatorButton('gen-pass-tr', f.trPass))),
      grid(field('Транспорт', f.trTransport), field('Путь', f.trPath)),
      field('Сертификат', f.trCert)),
    st: switchBlock('STUNNEL4', Boolean(st.accept_port > 0 || picked.stunnel),
      grid(field('Accept порт (внешний, TLS)', f.stAccept), field('Connect порт (внутренний)', f.stConnect)),
      field('Сертификат', f.stCert)),
  };

  const collectData = () => {
    const vpn = stateSection('vpn');
    const on = (key) => blocks[key].isOn();
    return {
      ...vpn,
      enabled: Boolean(vpn.enabled) || Object.keys(blocks).some(on),
      hysteria: { ...hy, listen: on('hy') ? text(f.hyListen, hy.listen, ':443') : '',
        auth_password: text(f.hyPass, hy.auth_password), obfs_type: f.hyObfs.value === 'none' ? '' : 'salamander',
        obfs_password: text(f.hyObfsPass, hy.obfs_password), masquerade_url: text(f.hyMasq, hy.masquerade_url, MASQUERADE_URL),
        cert_id: f.hyCert.value },
      xray: { ...xr, public_host: text(f.xrHost, xr.public_host, domain),
        public_port: on('xr') ? intOf(f.xrPort, xr.public_port || 8443) : 0, path: text(f.xrPath, xr.path, '/app-tcp'),
        transport_mode: text(f.xrMode, xr.transport_mode, 'packet-up'), client_uuid: text(f.xrUUID, xr.client_uuid),
        cert_id: f.xrCert.value },
      trojan: { ...tr, enabled: on('tr'), public_host: text(f.trHost, tr.public_host, domain),
        public_port: on('tr') ? intOf(f.trPort, tr.public_port || 9444) : 0, password: text(f.trPass, tr.password),
        transport: f.trTransport.value, path: text(f.trPath, tr.path, '/app-ip'), cert_id: f.trCert.value },
      stunnel: { ...st, accept_port: on('st') ? intOf(f.stAccept, st.accept_port || 4433) : 0,
        connect_port: intOf(f.stConnect, st.connect_port || firstListenerPort), cert_id: f.stCert.value },
    };
  };

  const element = el('div', { className: 'screen', data: { screen: 'vpn_port_forward' } },
    screenHeader('Проброс портов', 'TLS- и UDP-транспорты перед VPN-сервисами.'),
    blocks.hy, blocks.xr, blocks.tr, blocks.st);
  return {
    element,
    check: () => {
      const problems = [];
      if (blocks.hy.isOn()) {
        if (!f.hyPass.input.value.trim()) problems.push(problem('Hysteria2: задайте пароль аутентификации.', f.hyPass));
        if (!f.hyCert.value) problems.push(problem(`Hysteria2: ${CERT_HINT}`, f.hyCert));
      }
      if (blocks.xr.isOn()) {
        if (!f.xrUUID.value.trim()) problems.push(problem('Xray: сгенерируйте Client UUID.', f.xrUUID));
        if (!f.xrCert.value) problems.push(problem(`Xray: ${CERT_HINT}`, f.xrCert));
      }
      if (blocks.tr.isOn()) {
        if (!f.trPass.input.value.trim()) problems.push(problem('Trojan: задайте пароль.', f.trPass));
        if (!f.trCert.value) problems.push(problem(`Trojan: ${CERT_HINT}`, f.trCert));
      }
      if (blocks.st.isOn() && !f.stCert.value) problems.push(problem(`STUNNEL: ${CERT_HINT}`, f.stCert));
      return problems;
    },
    collect: () => ({ step: 'vpn_port_forward', data: collectData() }),
  };
}

export default { create };
