// The required-field display: marked fields with their message under the field group,
// and one banner at the top of the screen listing every message.
import { el } from './dom.js';

// A problem found by a screen's checks: the banner's message and, when one field is to
// blame, that field (an input, or a row holding it) with the note shown under it (the
// banner's message unless the field says it more precisely).
export function problem(message, field, note = message) {
  return { message, field, note };
}

export function clearProblems(root) {
  root.querySelectorAll('.banner-problems').forEach((node) => node.remove());
  root.querySelectorAll('.field-error').forEach((node) => node.remove());
  root.querySelectorAll('.invalid').forEach((node) => node.classList.remove('invalid'));
}

// Marks the field until the operator edits it.
function markField(field, message) {
  const input = field.input || field;
  input.classList.add('invalid');
  const group = input.closest('.field');
  const note = el('div', { className: 'field-error', text: message });
  if (group) group.append(note);
  input.addEventListener('input', () => {
    input.classList.remove('invalid');
    note.remove();
  }, { once: true });
}

// Shows the problems on the screen; the banner goes first, under the heading.
export function showProblems(root, problems) {
  clearProblems(root);
  if (problems.length === 0) return;
  for (const p of problems) if (p.field) markField(p.field, p.note ?? p.message);
  const banner = el('div', { className: 'banner banner-error banner-problems', attrs: { role: 'alert' } },
    el('strong', { text: 'Заполните обязательные поля:' }),
    el('ul', {}, problems.map((p) => el('li', { text: p.message }))));
  const heading = root.querySelector('.screen-title');
  const anchor = heading?.nextElementSibling?.classList.contains('lead') ? heading.nextElementSibling : heading;
  if (anchor) anchor.after(banner);
  else root.prepend(banner);
  banner.scrollIntoView({ block: 'start', behavior: 'smooth' });
}

// A failure of the screen as a whole (a save that did not go through), shown in the
// same place as the banner so it cannot be missed.
export function showScreenError(root, text) {
  root.querySelectorAll('.banner-save-error').forEach((node) => node.remove());
  const banner = el('div', { className: 'banner banner-error banner-save-error', attrs: { role: 'alert' } }, text);
  const heading = root.querySelector('.screen-title');
  if (heading) heading.after(banner);
  else root.prepend(banner);
  banner.scrollIntoView({ block: 'start', behavior: 'smooth' });
}
