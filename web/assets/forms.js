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
const SVG = 'http://www.w3.org/2000/svg';

// A small eye drawn in SVG (no icon font, nothing loaded from outside).
function eyeIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const shapes = [
    ['path', { d: 'M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z' }],
    ['circle', { cx: '12', cy: '12', r: '3' }],
    ['path', { d: 'M4 20L20 4', class: 'eye-slash' }],
  ];
  for (const [tag, attrs] of shapes) {
    const shape = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attrs)) shape.setAttribute(name, value);
    svg.append(shape);
  }
  return svg;
}

function toggleButton(control) {
  const button = el('button', { type: 'button', className: 'btn-eye', title: 'Показать / скрыть пароль',
    attrs: { 'aria-label': 'Показать / скрыть пароль', 'aria-pressed': 'false' } }, eyeIcon());
  button.addEventListener('click', () => {
    const plain = control.tagName === 'INPUT' ? control.type === 'password' : control.classList.contains('masked');
    if (control.tagName === 'INPUT') control.type = plain ? 'text' : 'password';
    else control.classList.toggle('masked', !plain);
    button.setAttribute('aria-pressed', String(plain));
    button.classList.toggle('on', plain);
  });
  return button;
}

// Gives a password input that is already on the page (the login form's) its toggle.
export function attachToggle(input) {
  const row = el('div', { className: 'input-row secret' });
  input.replaceWith(row);
  row.append(input, toggleButton(input));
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

// A file chooser in the page's own words: a button and the chosen file's name (or
// "не выбран"). The input itself is `.input` of the returned node.
export function fileInput(accept) {
  const input = el('input', { type: 'file', accept, className: 'file-native' });
  const name = el('span', { className: 'file-name', text: 'не выбран' });
  const node = el('div', { className: 'file-picker' },
    el('label', { className: 'btn btn-small' }, input, 'Выбрать файл'), name);
  input.addEventListener('change', () => {
    name.textContent = input.files?.[0]?.name || 'не выбран';
  });
  node.input = input;
  node.setName = (text) => {
    name.textContent = text;
  };
  return node;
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
    line.classList.remove('ok', 'error');
    if (kind) line.classList.add(kind);
  };
  return line;
}

// A block that the checkbox in its title switches on and off (a click anywhere on the
// title toggles it): its fields hide while it is off and the title then says so.
export function switchBlock(title, on, ...children) {
  const input = el('input', { type: 'checkbox', checked: Boolean(on) });
  const tag = el('span', { className: 'switch-tag', text: '(выключен)' });
  const body = el('div', { className: 'switch-body' }, ...children);
  const head = el('label', { className: 'switch-head' }, input, el('span', { className: 'switch-title', text: title }), tag);
  const node = el('section', { className: 'panel switch-block', data: { block: title } }, head, body);
  const sync = () => {
    body.hidden = !input.checked;
    tag.hidden = input.checked;
    node.classList.toggle('off', !input.checked);
  };
  input.addEventListener('change', sync);
  sync();
  node.input = input;
  node.isOn = () => input.checked;
  return node;
}

// A table with a header row and, when there are no rows, one line saying so.
export function dataTable(headers, rows, emptyText) {
  return el('div', { className: 'table-wrap' }, el('table', { className: 'table' },
    el('thead', {}, el('tr', {}, headers.map((h) => el('th', { text: h })))),
    el('tbody', {}, rows.length > 0 ? rows
      : el('tr', {}, el('td', { className: 'empty', attrs: { colspan: headers.length }, text: emptyText })))));
}
