// The "Сгенерировать" buttons: one table says which server generator each action
// calls and which member of its answer goes into the field.
import { generate } from './api.js';
import { el } from './dom.js';

const ACTIONS = {
  'gen-pass': { kind: 'password', params: { length: 24 }, member: 'password' },
  'gen-pass-tr': { kind: 'password', params: { length: 24 }, member: 'password' },
  'gen-pass-hy': { kind: 'password', params: { length: 32 }, member: 'password' },
  'gen-obfs-hy': { kind: 'password', params: { length: 32 }, member: 'password' },
  'gen-uuid-xr': { kind: 'uuid', params: {}, member: 'uuid' },
  'gen-secret-mt': { kind: 'secret', params: { bytes: 16 }, member: 'secret' },
};

async function fill(action, input, button) {
  const { kind, params, member } = ACTIONS[action];
  button.disabled = true;
  try {
    const answer = await generate(kind, params);
    if (answer && typeof answer[member] === 'string') {
      input.value = answer[member];
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
  } catch (err) {
    window.alert(`Не удалось сгенерировать: ${err.message}`);
  } finally {
    button.disabled = false;
  }
}

// A button that fills `target` (an input, or a secret row holding one) by `action`.
export function generatorButton(action, target, label = 'Сгенерировать') {
  if (!ACTIONS[action]) throw new Error(`unknown generator action ${action}`);
  const input = target.input || target;
  const button = el('button', { type: 'button', className: 'btn btn-small', data: { gen: action } }, label);
  button.addEventListener('click', () => fill(action, input, button));
  return button;
}

// 32 bytes of the browser's own random source as 64 lowercase hex digits (no server
// call), for keys that never need to leave the page before the screen is saved.
export function randomHex(bytes) {
  const data = new Uint8Array(bytes);
  window.crypto.getRandomValues(data);
  return Array.from(data, (b) => b.toString(16).padStart(2, '0')).join('');
}
