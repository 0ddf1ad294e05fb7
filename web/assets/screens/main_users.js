// Screen "main_users": the operating-system accounts. Every change in the dialog is
// saved at once (step "users"); Next saves the list as "main_users", which also
// derives the panel logins.
import { el, textOf } from '../dom.js';
import { button, checkbox, field, screenHeader, secretInput, section, textArea, textInput, withButtons } from '../forms.js';
import { generatorButton } from '../generators.js';
import { openModal, REFUSED } from '../modal.js';
import { list, saveStep } from '../state.js';
import { problem } from '../validation.js';

const DEFAULT_SHELL = '/bin/bash';

function users() {
  return list('users').filter((u) => u && typeof u === 'object');
}

function badge(on, text) {
  return on ? el('span', { className: 'badge', text }) : el('span', { className: 'muted', text: '—' });
}

// Saves the changed list; on failure the dialog stays open with everything typed.
async function saveUsers(nextUsers, ctx) {
  try {
    if (!(await saveStep('users', nextUsers))) return REFUSED;
  } catch (err) {
    window.alert(`Ошибка сохранения: ${err.message}`);
    return REFUSED;
  }
  ctx.redraw();
  return undefined;
}

function openUserDialog(ctx, index) {
  const editing = index !== undefined;
  const user = editing ? users()[index] : {};
  const username = textInput(user.username || '', { placeholder: 'admin' });
  const password = secretInput(user.password || '');
  const shell = textInput(user.shell || DEFAULT_SHELL);
  const sudoer = checkbox('Добавить в sudoers', Boolean(user.sudoer));
  const services = checkbox('Использовать для доступа к панелям (web-admin / wg-admin / firewall-sync / server-admin)',
    Boolean(user.use_for_services));
  const sshKey = textArea(user.ssh_key || '', { rows: 3, className: 'mono', placeholder: 'ssh-ed25519 AAAA... user@host' });
  const body = el('div', { className: 'dialog-form' },
    field('Username', username),
    field('Пароль', withButtons(password, generatorButton('gen-pass', password))),
    field('Shell', shell),
    sudoer, services,
    field('SSH публичный ключ (необязательно)', sshKey));

  openModal({
    title: editing ? 'Редактировать пользователя' : 'Добавить пользователя',
    body,
    onSave: () => {
      const name = textOf(username);
      if (!name) {
        window.alert('Username обязателен');
        return REFUSED;
      }
      const changed = {
        ...user,
        username: name,
        password: password.input.value,
        shell: textOf(shell) || DEFAULT_SHELL,
        sudoer: sudoer.input.checked,
        use_for_services: services.input.checked,
        ssh_key: textOf(sshKey),
      };
      const nextUsers = users().slice();
      if (editing) nextUsers[index] = changed;
      else nextUsers.push(changed);
      return saveUsers(nextUsers, ctx);
    },
  });
}

async function deleteUser(ctx, index) {
  if (!window.confirm('Удалить пользователя?')) return;
  const nextUsers = users().filter((_, i) => i !== index);
  await saveUsers(nextUsers, ctx);
}

function userRow(ctx, user, index) {
  return el('tr', { data: { user: String(index) } },
    el('td', { className: 'mono', text: user.username || '' }),
    el('td', { className: user.password ? 'mono' : 'muted', text: user.password ? '••••••••' : 'не задан' }),
    el('td', {}, badge(user.sudoer, 'sudo')),
    el('td', {}, badge(user.use_for_services, 'панели')),
    el('td', { className: 'mono', text: user.shell || DEFAULT_SHELL }),
    el('td', { className: 'actions' },
      button('Изм.', () => openUserDialog(ctx, index), { kind: 'btn-small' }),
      button('Удал.', () => deleteUser(ctx, index), { kind: 'btn-small btn-danger' })));
}

function create(ctx) {
  const all = users();
  const table = el('table', { className: 'table' },
    el('thead', {}, el('tr', {}, ['Username', 'Пароль', 'Sudo', 'Панели', 'Shell', ''].map((h) => el('th', { text: h })))),
    el('tbody', {}, all.length > 0
      ? all.map((user, index) => userRow(ctx, user, index))
      : el('tr', {}, el('td', { className: 'empty', attrs: { colspan: 6 }, text: 'Нет пользователей — добавьте хотя бы одного' }))));

  const element = el('div', { className: 'screen', data: { screen: 'main_users' } },
    screenHeader('Main — Пользователи', 'Системные пользователи ноды; отмеченные «панели» входят и в панели управления.'),
    section(null,
      el('div', { className: 'toolbar' }, button('+ Добавить', () => openUserDialog(ctx), { kind: 'btn-accent' })),
      el('div', { className: 'table-wrap' }, table),
      el('p', { className: 'hint', text: 'Пароли не отображаются в таблице. Используйте кнопку «Изм.» для просмотра или смены.' })));

  return {
    element,
    check: () => {
      const current = users();
      if (current.length === 0) return [problem('Добавьте хотя бы одного пользователя.')];
      const missing = current.filter((u) => !u.password && !u.ssh_key).map((u) => u.username);
      return missing.length ? [problem(`Задайте пароль или SSH-ключ для: ${missing.join(', ')}.`)] : [];
    },
    collect: () => ({ step: 'main_users', data: users() }),
  };
}

export default { create };
