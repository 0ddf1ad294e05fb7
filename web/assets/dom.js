// Building the page from data. Every text reaches the page as a text node or through
// textContent / value: nothing from the state, the server or a file is ever parsed as
// markup, so a name like "<img src=x onerror=...>" shows as exactly that text.

const PROPERTIES = new Set([
  'id', 'type', 'value', 'checked', 'disabled', 'hidden', 'name', 'placeholder', 'title',
  'htmlFor', 'rows', 'accept', 'min', 'max', 'step', 'selected', 'autocomplete', 'spellcheck',
]);

// el('div', {className: 'x', on: {click: f}}, 'text', child, [more], null)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null) continue;
    if (key === 'className') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'on') for (const [event, fn] of Object.entries(value)) node.addEventListener(event, fn);
    else if (key === 'data') Object.assign(node.dataset, value);
    else if (key === 'attrs') for (const [name, v] of Object.entries(value)) node.setAttribute(name, String(v));
    else if (PROPERTIES.has(key)) node[key] = value;
    else throw new Error(`el: unknown property ${key}`);
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function show(node, visible) {
  node.hidden = !visible;
}

// Text as the operator typed it, without surrounding white space.
export function textOf(input) {
  return input.value.trim();
}

// An integer field; what does not parse gives the fallback.
export function intOf(input, fallback) {
  const text = input.value.trim();
  if (!/^-?\d+$/.test(text)) return fallback;
  const value = Number.parseInt(text, 10);
  return Number.isSafeInteger(value) ? value : fallback;
}

// "a, b,,c " -> ["a", "b", "c"]
export function splitList(text, separator = ',') {
  return String(text ?? '').split(separator).map((s) => s.trim()).filter((s) => s !== '');
}

export function joinList(list) {
  return Array.isArray(list) ? list.join(', ') : '';
}

// The first value that is a non-empty text (or a non-empty list, a positive number).
export function firstSet(...values) {
  for (const v of values) {
    if (typeof v === 'string' && v !== '') return v;
    if (Array.isArray(v) && v.length > 0) return v;
    if (typeof v === 'number' && v !== 0) return v;
  }
  return undefined;
}
