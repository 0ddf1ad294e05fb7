// "Что будет выполнено": the plan of the installation as the server would run it now,
// each step's script folded away under its id. Scripts are shown as text only.
import { get } from '../api.js';
import { el } from '../dom.js';
import { button, statusLine } from '../forms.js';

// The plan: [{ id, script }] in running order, then [{ id, error }] for the steps that
// could not be rendered (they would fail the same way when run).
export async function loadPlan() {
  const answer = await get('/api/install/preview');
  if (answer === undefined) return undefined;
  const scripts = answer.scripts && typeof answer.scripts === 'object' ? answer.scripts : {};
  const errors = answer.errors && typeof answer.errors === 'object' ? answer.errors : {};
  return [
    ...Object.entries(scripts).map(([id, script]) => ({ id, script: String(script ?? '') })),
    ...Object.entries(errors).map(([id, error]) => ({ id, error: String(error ?? '') })),
  ];
}

function stepItem(step, index) {
  const head = el('summary', { className: 'plan-step' },
    el('span', { className: 'plan-number', text: `${index + 1}.` }),
    el('span', { className: 'mono', text: step.id }),
    step.error !== undefined ? el('span', { className: 'badge badge-danger', text: 'ошибка подготовки' }) : null);
  const content = step.error !== undefined
    ? el('div', { className: 'plan-error', text: step.error })
    : el('pre', { className: 'plan-script', text: step.script || '# (шаг без скрипта)' });
  return el('details', { className: 'plan-item', data: { step: step.id } }, head, content);
}

export function previewSection() {
  const list = el('div', { className: 'plan-list' });
  const status = statusLine();
  const load = button('Показать план установки', async () => {
    load.disabled = true;
    status.set('Подготовка плана...');
    try {
      const plan = await loadPlan();
      if (plan === undefined) return;
      list.replaceChildren(...plan.map(stepItem));
      status.set(`Шагов в плане: ${plan.length}. Нажмите на шаг, чтобы увидеть его скрипт.`);
      load.textContent = 'Обновить план';
    } catch (err) {
      status.set(`Ошибка: ${err.message}`, 'error');
    } finally {
      load.disabled = false;
    }
  }, { kind: 'btn-small' });
  return el('div', { className: 'preview' },
    el('p', { className: 'muted', text: 'Скрипты, которые установка выполнит от имени root, в том порядке, в котором ' +
      'они запустятся. Ничего не выполняется, пока вы не нажмёте «Начать установку».' }),
    el('div', { className: 'toolbar' }, load), status, list);
}
