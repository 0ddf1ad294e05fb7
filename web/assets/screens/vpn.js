// Screen "vpn": the server's WireGuard and OpenVPN services. Peers and users are
// saved as they change, together with whatever else was typed on the screen.
import { el } from '../dom.js';
import { screenHeader } from '../forms.js';
import { REFUSED } from '../modal.js';
import { saveStep, section as stateSection } from '../state.js';
import { problem } from '../validation.js';
import { collectOpenVPN, openvpnBlock } from '../vpn/openvpn.js';
import { collectWireGuard, wireguardBlock } from '../vpn/wireguard.js';
import { vpnNetworkFindings } from '../vpn_networks.js';

// The proxies of the stored VPN section that keep the VPN on by themselves.
function proxiesOn(vpn) {
  return Boolean(vpn.hysteria?.listen || vpn.xray?.public_port > 0 || vpn.trojan?.public_port > 0 ||
    vpn.trojan?.enabled || vpn.stunnel?.accept_port > 0);
}

function collectData(wg, ovpn) {
  const stored = stateSection('vpn');
  return {
    ...stored,
    enabled: wg.isOn() || ovpn.isOn() || proxiesOn(stored),
    wireguard: collectWireGuard(wg),
    openvpn: collectOpenVPN(ovpn),
  };
}

function networkProblems(wg, ovpn) {
  const wireguard = wg.isOn() ? { cidr: wg.fields.cidr.value, ref: wg.fields.cidr } : null;
  const listeners = ovpn.isOn()
    ? ovpn.listeners.rows.filter((row) => row.inputs.enabled.checked).map((row) => ({
      proto: row.inputs.proto.value, network: row.inputs.network.value, netmask: row.inputs.netmask.value,
      networkRef: row.inputs.network, maskRef: row.inputs.netmask,
    }))
    : [];
  const problems = [];
  for (const f of vpnNetworkFindings(wireguard, listeners)) {
    if (f.kind === 'wireguard') {
      problems.push(problem('WireGuard: некорректный адрес сети (нужен IP/маска, напр. 10.66.67.1/24).',
        f.ref, 'WireGuard: некорректный адрес сети. Пример: 10.66.67.1/24.'));
    } else if (f.kind === 'mask') {
      problems.push(problem(`OpenVPN ${f.proto}: некорректная маска подсети.`,
        f.ref, `OpenVPN ${f.proto}: некорректная маска (напр. 255.255.255.0).`));
    } else if (f.kind === 'network') {
      problems.push(problem(`OpenVPN ${f.proto}: некорректная сеть.`,
        f.ref, `OpenVPN ${f.proto}: некорректная сеть (напр. 10.8.0.0).`));
    } else {
      problems.push(problem(`Сети VPN не должны пересекаться: ${f.a.label} (${f.a.name}) и ${f.b.label} (${f.b.name}).`,
        f.b.ref, `Сеть пересекается с «${f.a.label}» (${f.a.name}). Сети VPN должны быть разными.`));
    }
  }
  return problems;
}

function create(ctx) {
  let wg;
  let ovpn;
  // A peer or user change: the screen as typed, the change laid over it, saved and
  // drawn again. A failed save keeps the dialog open.
  const saveWith = async (change) => {
    const data = collectData(wg, ovpn);
    change(data);
    try {
      if (!(await saveStep('vpn', data))) return REFUSED;
    } catch (err) {
      window.alert(`Ошибка сохранения: ${err.message}`);
      return REFUSED;
    }
    ctx.redraw();
    return undefined;
  };
  wg = wireguardBlock(saveWith);
  ovpn = openvpnBlock(saveWith);
  const element = el('div', { className: 'screen', data: { screen: 'vpn' } },
    screenHeader('VPN-сервисы', 'Базовые VPN-сервисы сервера. WireGuard, OpenVPN TCP и OpenVPN UDP включены по умолчанию.'),
    wg, ovpn);

  return {
    element,
    check: () => {
      const problems = [];
      if (wg.isOn() && !wg.fields.privateKey.input.value.trim()) {
        problems.push(problem('WireGuard: сгенерируйте пару ключей (приватный ключ пуст).'));
      }
      if (ovpn.isOn()) {
        if (!ovpn.fields.ca_cert.value.trim()) problems.push(problem('OpenVPN: сгенерируйте сертификаты (CA пуст).'));
        if (!ovpn.fields.server_cert.value.trim()) problems.push(problem('OpenVPN: сгенерируйте серверный сертификат.'));
      }
      return [...problems, ...networkProblems(wg, ovpn)];
    },
    collect: () => ({ step: 'vpn', data: collectData(wg, ovpn) }),
  };
}

export default { create };
