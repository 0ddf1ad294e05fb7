// Screens whose forms this build does not carry yet: they show their place in the
// wizard, keep whatever the state holds for them (they save nothing) and let the
// operator walk on.
import { el } from '../dom.js';
import { screenHeader, section } from '../forms.js';

const LATER = 'Настройки этого шага появятся в следующей версии мастера. Сохранённые значения не изменяются; ' +
  'можно переходить дальше.';

export function pendingScreen(id, title, { lead, note = LATER } = {}) {
  return {
    create() {
      const element = el('div', { className: 'screen', data: { screen: id } }, screenHeader(title, lead),
        section(null, el('p', { className: 'muted', text: note })));
      return { element, check: () => [], collect: () => null };
    },
  };
}
