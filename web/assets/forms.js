// Form building blocks shared by every screen and dialog: labelled field groups, inputs,
// masked secrets with a show/hide toggle, selects, check boxes and sections.
import { el } from './dom.js';

// A label ending in "*" shows a red required mark instead of the star.
export function labelText(label) {
  const text = String(label);
  if (!text.endsWith('*')) return [text];
  return [text.slice(0, -1).trimEnd(), ' ', el('span', { className: 'req', text: '*', title: 'Обязательное поле' })];
}

// A labelled group around one control (or a row of controls); validation messages
// are placed at its end.
let nextId = 0;

// The control a label names: the control itself or the first one inside a row.
function labelledControl(control) {
  if (control.matches('input, select, textarea')) return control;
  return control.querySelector('input:not([type=checkbox]), select, textarea');
}

export function field(label, control, { hint, className } = {}) {
  const target = labelledControl(control);
  if (target && !target.id) target.id = `f${++nextId}`;
  return el('div', { className: className ? `field ${className}` : 'field' },
    label ? el('label', { className: 'field-label', htmlFor: target?.id }, labelText(label)) : null,
    control,
    hint ? el('div', { className: 'hint', text: hint }) : null);
}

export function textInput(value = '', props = {}) {
  return el('input', { type: 'text', value: value ?? '', spellcheck: false, autocomplete: 'off', ...props });
}

export function numberInput(value, props = {}) {
  return el('input', { type: 'text', value: value === undefined || value === null ? '' : String(value),
    autocomplete: 'off', attrs: { inputmode: 'numeric' }, ...props });
}

export function textArea(value = '', props = {}) {
  return el('textarea', { value: value ?? '', spellcheck: false, rows: 3, ...props });
}

// A show/hide switch for a masked control: a password input switches its type, a
// multi-line secret its masking class.
function toggleButton(control) {
  const button = el('button', { type: 'button', className: 'btn-eye', title: 'Показать / скрыть пароль',
    attrs: { 'aria-label': 'Показать / скрыть пароль', 'aria-pressed': 'false' } }, '👁');
  button.addEventListener('click', () => {
    const plain = control.tagName === 'INPUT' ? control.type === 'password' : control.classList.contains('masked');
    if (control.tagName === 'INPUT') control.type = plain ? 'text' : 'password';
    else control.classList.toggle('masked', !plain);
    button.setAttribute('aria-pressed', String(plain));
    button.classList.toggle('on', plain);
  });
  return button;
}

// A password or other one-line secret: masked, with the toggle beside it. The input
// itself is returned as `.input` of the row, so screens read it like any input.
export function secretInput(value = '', props = {}) {
  const input = el('input', { type: 'password', value: value ?? '', autocomplete: 'new-password', spellcheck: false, ...props });
  const row = el('div', { className: 'input-row secret' }, input, toggleButton(input));
  row.input = input;
  return row;
}

// A multi-line secret (private keys): masked until the operator shows it.
export function secretArea(value = '', props = {}) {
  const area = textArea(value, { className: 'masked mono', ...props });
  const row = el('div', { className: 'input-row secret' }, area, toggleButton(area));
  row.input = area;
  return row;
}

// options: [[value, label], ...] or [[value, label, {disabled}], ...]
export function select(options, value, props = {}) {
  const node = el('select', props);
  for (const [v, label, extra = {}] of options) {
    node.append(el('option', { value: v, text: label, disabled: extra.disabled }));
  }
  if (options.some(([v]) => v === value)) node.value = value;
  return node;
}

export function checkbox(label, checked, { hint } = {}) {
  const input = el('input', { type: 'checkbox', checked: Boolean(checked) });
  const node = el('label', { className: 'check' }, input, el('span', { className: 'check-text' },
    el('span', { text: label }), hint ? el('span', { className: 'hint', text: hint }) : null));
  node.input = input;
  return node;
}

// An input with buttons beside it ("Определить", "Сгенерировать").
export function withButtons(control, ...buttons) {
  return el('div', { className: 'input-row' }, control, ...buttons);
}

export function button(label, onClick, { kind = '', title } = {}) {
  return el('button', { type: 'button', className: kind ? `btn ${kind}` : 'btn', title, on: { click: onClick } }, label);
}

export function section(title, ...children) {
  return el('section', { className: 'panel' }, title ? el('h3', { className: 'panel-title', text: title }) : null, ...children);
}

export function grid(...children) {
  return el('div', { className: 'grid' }, ...children);
}

export function screenHeader(title, lead) {
  return [el('h2', { className: 'screen-title', text: title }), lead ? el('p', { className: 'lead', text: lead }) : null];
}

// A short-lived line of feedback under a control: plain, success or error.
export function statusLine() {
  const line = el('div', { className: 'status-line', attrs: { role: 'status' } });
  line.set = (text, kind = '') => {
    line.textContent = text;
    line.className = kind ? `status-line ${kind}` : 'status-line';
  };
  return line;
}
