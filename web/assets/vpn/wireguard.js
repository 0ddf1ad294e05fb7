// The WireGuard block of the VPN screen: the server's interface and keys, and its
// peers. Peer changes save the whole screen at once (step "vpn").
import { generate } from '../api.js';
import { el, intOf, textOf } from '../dom.js';
import { button, dataTable, field, grid, numberInput, secretArea, switchBlock, textArea, textInput, withButtons }
  from '../forms.js';
import { openModal, REFUSED } from '../modal.js';
import { formatIPv4, parseIPv4 } from '../net.js';
import { section as stateSection } from '../state.js';

export const WG_DEFAULTS = { iface: 'wg0', listen_port: 51820, mtu: 1200, address_cidr: '10.66.67.1/24' };
const FALLBACK_CIDR = '10.66.67.1/24';

// The stored WireGuard record: the unified section, else the per-service one.
export function storedWireGuard() {
  const unified = stateSection('vpn.wireguard');
  return Object.keys(unified).length ? unified : stateSection('wireguard');
}

function peersOf(record) {
  return Array.isArray(record.peers) ? record.peers.filter((p) => p && typeof p === 'object') : [];
}

// The first free host address 2..254 in the server's /24, as "a.b.c.N/32"; the server
// address and every peer's address count as taken. Empty when none is free or the
// server address is not an IPv4 address.
export function suggestPeerAddress(serverCidr, peers) {
  const server = parseIPv4(String(serverCidr || FALLBACK_CIDR).split('/')[0]);
  if (server === null) return '';
  const taken = new Set([server]);
  for (const peer of peers) {
    const address = parseIPv4(String(peer.allowed_ips ?? '').split('/')[0].trim());
    if (address !== null) taken.add(address);
  }
  const base = (server & 0xffffff00) >>> 0;
  for (let host = 2; host <= 254; host += 1) {
    if (!taken.has((base | host) >>> 0)) return `${formatIPv4((base | host) >>> 0)}/32`;
  }
  return '';
}

export function wireguardBlock(saveWith) {
  const stored = storedWireGuard();
  const picked = stateSection('vpn_components');
  const wan = stateSection('main.node').wan_iface || stateSection('system').wan_iface || '';
  const f = {
    iface: textInput(stored.iface || WG_DEFAULTS.iface),
    port: numberInput(stored.listen_port || WG_DEFAULTS.listen_port),
    mtu: numberInput(stored.mtu || WG_DEFAULTS.mtu),
    cidr: textInput(stored.address_cidr || WG_DEFAULTS.address_cidr),
    postup: textInput(stored.postup_iface || wan),
    privateKey: secretArea(stored.private_key || '', { rows: 1 }),
    publicKey: textArea(stored.public_key || '', { rows: 1, className: 'mono', attrs: { readonly: '' } }),
  };
  const keyButton = button('Сгенерировать пару ключей', async () => {
    keyButton.disabled = true;
    try {
      const pair = await generate('wgkey');
      if (pair) {
        f.privateKey.input.value = pair.private_key;
        f.publicKey.value = pair.public_key;
        f.privateKey.input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    } catch (err) {
      window.alert(`Не удалось сгенерировать: ${err.message}`);
    } finally {
      keyButton.disabled = false;
    }
  }, { kind: 'btn-small' });

  const peers = peersOf(stored);
  const rows = peers.map((peer, index) => el('tr', { data: { peer: String(index) } },
    el('td', { text: peer.name || '' }),
    el('td', { className: 'mono', text: peer.allowed_ips || '' }),
    el('td', { text: `${peer.keepalive ?? 0}s` }),
    el('td', { className: 'actions' },
      button('Изм.', () => openPeerDialog(saveWith, f, index), { kind: 'btn-small' }),
      button('Удал.', () => deletePeer(saveWith, index), { kind: 'btn-small btn-danger' }))));

  const block = switchBlock('WireGuard', picked.wireguard !== false,
    grid(field('Интерфейс', f.iface), field('Порт', f.port), field('MTU', f.mtu)),
    grid(field('Адрес сервера (CIDR)', f.cidr), field('PostUp интерфейс (MASQ)', f.postup)),
    field('Приватный ключ сервера', withButtons(f.privateKey, keyButton)),
    field('Публичный ключ (авто)', f.publicKey),
    el('h4', { className: 'sub-title', text: 'Пиры' }),
    el('div', { className: 'toolbar' }, button('+ Добавить пир', () => openPeerDialog(saveWith, f), { kind: 'btn-accent' })),
    dataTable(['Имя', 'IP', 'Keepalive', ''], rows, 'Нет пиров'));
  block.fields = f;
  return block;
}

// The stored record with the block's fields laid over it (an empty field keeps the
// stored value, then the default) and the stored peers.
export function collectWireGuard(block) {
  const stored = storedWireGuard();
  const f = block.fields;
  return {
    ...stored,
    iface: textOf(f.iface) || stored.iface || WG_DEFAULTS.iface,
    listen_port: intOf(f.port, stored.listen_port || WG_DEFAULTS.listen_port),
    mtu: intOf(f.mtu, stored.mtu || WG_DEFAULTS.mtu),
    address_cidr: textOf(f.cidr) || stored.address_cidr || WG_DEFAULTS.address_cidr,
    postup_iface: textOf(f.postup) || stored.postup_iface || '',
    private_key: textOf(f.privateKey.input) || stored.private_key || '',
    public_key: textOf(f.publicKey) || stored.public_key || '',
    peers: peersOf(stored),
  };
}

function openPeerDialog(saveWith, f, index) {
  const editing = index !== undefined;
  const peers = peersOf(storedWireGuard());
  const peer = editing ? peers[index] : {};
  const serverCidr = storedWireGuard().address_cidr || textOf(f.cidr) || FALLBACK_CIDR;
  const name = textInput(peer.name || '');
  const ip = textInput(editing ? peer.allowed_ips || '' : suggestPeerAddress(serverCidr, peers));
  const keepalive = numberInput(peer.keepalive ?? 25);
  const publicKey = textInput(peer.public_key || '', { className: 'mono' });
  openModal({
    title: editing ? 'Редактировать пир' : 'Добавить пир WireGuard',
    body: el('div', { className: 'dialog-form' },
      field('Имя пира', name), field('IP адрес пира', ip), field('Keepalive (сек)', keepalive),
      field('Публичный ключ клиента', publicKey, { hint: 'Оставьте пустым — будет сгенерирован' })),
    onSave: async () => {
      if (!textOf(name) || !textOf(ip)) {
        window.alert('Имя и IP обязательны');
        return REFUSED;
      }
      const changed = { ...peer, name: textOf(name), allowed_ips: textOf(ip), keepalive: intOf(keepalive, 25),
        public_key: textOf(publicKey) };
      if (changed.public_key !== peer.public_key) delete changed.private_key;
      if (!changed.public_key) {
        // A peer without keys could never connect: a failed generation refuses it.
        try {
          const pair = await generate('wgkey');
          if (!pair) return REFUSED;
          changed.private_key = pair.private_key;
          changed.public_key = pair.public_key;
        } catch (err) {
          window.alert(`Не удалось сгенерировать ключи пира: ${err.message}`);
          return REFUSED;
        }
      }
      const next = peers.slice();
      if (editing) next[index] = changed;
      else next.push(changed);
      return saveWith((data) => {
        data.wireguard.peers = next;
      });
    },
  });
}

async function deletePeer(saveWith, index) {
  if (!window.confirm('Удалить пир?')) return;
  await saveWith((data) => {
    data.wireguard.peers = peersOf(storedWireGuard()).filter((_, i) => i !== index);
  });
}
