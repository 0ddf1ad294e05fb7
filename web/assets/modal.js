// The one modal dialog of the page, used for sub-forms (user, import, ...).
export const REFUSED = 'refused';

const $ = (id) => document.getElementById(id);
let action = null;
let running = false;

export function closeModal() {
  $('modal').hidden = true;
  $('modal-body').replaceChildren();
  action = null;
}

// Opens the dialog. `onSave` runs on "Сохранить"; the dialog closes unless it answers
// REFUSED (it has then shown its own message).
export function openModal({ title, body, onSave, saveLabel = 'Сохранить' }) {
  $('modal-title').textContent = title;
  $('modal-body').replaceChildren(body);
  $('modal-save').textContent = saveLabel;
  action = onSave;
  $('modal').hidden = false;
  body.querySelector('input:not([type=hidden]), textarea, select')?.focus();
}

async function save() {
  if (!action || running) return;
  running = true;
  $('modal-save').disabled = true;
  try {
    if ((await action()) !== REFUSED) closeModal();
  } finally {
    running = false;
    $('modal-save').disabled = false;
  }
}

export function wireModal() {
  $('modal-save').addEventListener('click', save);
  $('modal-cancel').addEventListener('click', closeModal);
  $('modal-close').addEventListener('click', closeModal);
  $('modal').addEventListener('click', (event) => {
    if (event.target === $('modal')) closeModal();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !$('modal').hidden) closeModal();
  });
}
