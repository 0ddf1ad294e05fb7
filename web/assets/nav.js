// Navigation: the sidebar, the Back/Next bar, showing a screen and saving it.
//
// Next checks the screen's required fields, saves and moves on. Back and the sidebar
// save without checks; when that save fails the operator stays on the screen with the
// error in view, so nothing typed is dropped on the way out.
import { post } from './api.js';
import { el } from './dom.js';
import { REFUSED } from './modal.js';
import { screenById, screenId, visibleScreens, normaliseProgress } from './screens.js';
import { loadState, replaceState, saveStep, setNormaliser, state } from './state.js';
import { clearProblems, showProblems, showScreenError } from './validation.js';

const $ = (id) => document.getElementById(id);

let current = null;
let view = null;
let busy = false;
let lastReported = null;

setNormaliser((s) => normaliseProgress(s, current));

function visibleIds() {
  return visibleScreens(state()).map((screen) => screen.id);
}

// What the screens may ask of the shell.
const ctx = {
  show: (id) => showScreen(id),
  redraw,
  reloadState: loadState,
  saveCurrent: () => saveView(view),
  showImported,
};

export function currentScreen() {
  return current;
}

export function hasScreen() {
  return view !== null;
}

export function resetNavigation() {
  leaveView();
  current = null;
  view = null;
  lastReported = null;
  busy = false;
  $('content').replaceChildren();
  $('sidebar').replaceChildren();
}

function setBusy(value) {
  busy = value;
  updateBar();
}

export function updateBar() {
  const ids = visibleIds();
  const index = ids.indexOf(current);
  $('back').disabled = busy || index <= 0;
  $('next').hidden = current === 'install';
  $('next').disabled = busy;
  if (busy) $('next').textContent = 'Сохранение...';
  else $('next').textContent = ids[index + 1] === 'install' ? 'К установке →' : 'Далее →';
}

export function renderSidebar() {
  const s = state();
  const screens = visibleScreens(s);
  const completed = Array.isArray(s.completed_steps) ? s.completed_steps : [];
  const groups = [];
  screens.forEach((screen, index) => {
    let group = groups.find((g) => g.name === screen.group);
    if (!group) groups.push((group = { name: screen.group, items: [] }));
    const isCurrent = screen.id === current;
    const isDone = !isCurrent && completed.includes(screen.id);
    const marker = isCurrent ? '▶' : isDone ? '✓' : String(index + 1);
    const className = `side-item${isCurrent ? ' current' : ''}${isDone ? ' done' : ''}`;
    group.items.push(el('button', { type: 'button', className, data: { screen: screen.id },
      attrs: isCurrent ? { 'aria-current': 'step' } : {}, on: { click: () => navigate(screen.id) } },
    el('span', { className: 'side-marker', text: marker }), el('span', { className: 'side-label', text: screen.label })));
  });
  $('sidebar').replaceChildren(...groups.map((g) => el('div', { className: 'side-group' },
    el('div', { className: 'side-caption', text: g.name }), g.items)));
}

// The view on screen says goodbye first (the install screen closes its log socket and
// stops polling), so nothing of it keeps running behind the next one.
function leaveView() {
  view?.leave?.();
}

function render() {
  const screen = screenById(current) || screenById('profile');
  leaveView();
  view = screen.view.create(ctx);
  $('content').replaceChildren(view.element);
  renderSidebar();
  updateBar();
}

export function showScreen(requested) {
  current = screenId(requested);
  if (!screenById(current)) current = 'profile';
  render();
  $('content').scrollTop = 0;
  if (requested !== lastReported) {
    lastReported = requested;
    post('/api/wizard/current', { step: requested }).catch(() => {});
  }
}

// Draws the current screen again from the mirror, keeping the scroll position.
function redraw() {
  const top = $('content').scrollTop;
  render();
  $('content').scrollTop = top;
}

// Saves what the view collected. True when saved (or nothing to save), false when the
// session is gone, REFUSED when the view refused; a failed request throws.
async function saveView(v) {
  const collected = v.collect ? v.collect() : null;
  if (collected === REFUSED) return REFUSED;
  if (!collected) return true;
  return saveStep(collected.step, collected.data);
}

export async function navigate(target) {
  if (busy || !view || target === current) return;
  setBusy(true);
  try {
    clearProblems(view.element);
    if ((await saveView(view)) !== true) return;
    showScreen(target);
  } catch (err) {
    showScreenError(view.element, `Ошибка сохранения: ${err.message}`);
  } finally {
    setBusy(false);
  }
}

export function back() {
  const ids = visibleIds();
  const index = ids.indexOf(current);
  if (index > 0) navigate(ids[index - 1]);
}

export async function next() {
  if (busy || !view || current === 'install') return;
  const problems = view.check ? view.check() : [];
  showProblems(view.element, problems);
  if (problems.length > 0) return;
  setBusy(true);
  try {
    view.element.querySelectorAll('.banner-save-error').forEach((node) => node.remove());
    const before = visibleIds();
    if ((await saveView(view)) !== true) return;
    const after = visibleIds();
    let target = before[before.indexOf(current) + 1];
    if (!after.includes(target)) target = after[after.indexOf(current) + 1];
    if (target) showScreen(target);
    else renderSidebar();
  } catch (err) {
    window.alert(`Ошибка сохранения: ${err.message}`);
  } finally {
    setBusy(false);
  }
}

// An answers file was applied: its state becomes the mirror, every screen but the
// install screen counts as done here (the server keeps what the file carried), and
// the install screen opens.
function showImported(newState) {
  replaceState(newState);
  const s = state();
  s.completed_steps = visibleScreens(s).map((screen) => screen.id).filter((id) => id !== 'install');
  showScreen('install');
}
