// The wizard's entry module: login overlay, start-up, top bar and the Back/Next bar.
import { get, login, logout, setUnauthorizedHandler } from './api.js';
import { attachToggle } from './forms.js';
import { closeModal, wireModal } from './modal.js';
import { back, currentScreen, hasScreen, next, renderSidebar, resetNavigation, showScreen } from './nav.js';
import { resumeInstall } from './screens/install.js';
import { clearState, loadDetectedInstall, loadState, state } from './state.js';

const $ = (id) => document.getElementById(id);

function showLogin() {
  closeModal();
  $('login').hidden = false;
  $('login-password').value = '';
  const name = $('login-name');
  (name.value ? $('login-password') : name).focus();
}

function showApp() {
  $('login').hidden = true;
  $('app').hidden = false;
}

// Start-up: who is logged in, the state and the detected installation, then the
// screen the operator was on. After a session ran out mid-work the page keeps what is
// on screen (typed but unsaved fields included) and only hides the overlay again.
async function startUp() {
  const me = await get('/api/auth/me');
  if (me === undefined) return;
  $('user-name').textContent = me.login || '';
  $('version').textContent = me.version ? `v${me.version}` : '';
  if (hasScreen()) {
    showApp();
    // The install screen stopped following the run when the session ran out; it
    // holds nothing typed, so it is simply drawn again and picks the run up.
    if (currentScreen() === 'install') showScreen('install');
    return;
  }
  const [loaded] = await Promise.all([loadState(), loadDetectedInstall()]);
  if (!loaded) return;
  // The wizard appears only with its first screen drawn: a click on the sidebar made
  // while the install status is still on its way would otherwise be undone by it.
  renderSidebar();
  if (!(await resumeInstall(showScreen))) showScreen(state().current_step);
  showApp();
}

async function startUpOrLogin() {
  try {
    await startUp();
  } catch {
    showLogin();
  }
}

async function submitLogin(event) {
  event.preventDefault();
  const button = $('login-button');
  $('login-error').hidden = true;
  button.disabled = true;
  button.textContent = 'Вход...';
  try {
    await login($('login-name').value, $('login-password').value);
    $('login-password').value = '';
    await startUpOrLogin();
  } catch {
    $('login-error').hidden = false;
  } finally {
    button.disabled = false;
    button.textContent = 'Войти';
  }
}

async function submitLogout() {
  await logout().catch(() => {});
  resetNavigation();
  clearState();
  $('app').hidden = true;
  showLogin();
}

function wire() {
  setUnauthorizedHandler(showLogin);
  wireModal();
  attachToggle($('login-password'));
  $('login-form').addEventListener('submit', submitLogin);
  $('logout').addEventListener('click', submitLogout);
  $('back').addEventListener('click', back);
  $('next').addEventListener('click', next);
}

wire();
startUpOrLogin();
