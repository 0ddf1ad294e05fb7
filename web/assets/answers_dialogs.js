// The answers-file dialogs. Export: every answer saved to a file, encrypted when a
// password is given (it holds passwords and keys). Import: a .brenlocfg file saved
// earlier fills every screen and opens the install screen.
import { fetchFile, post } from './api.js';
import { saveResponse } from './downloads.js';
import { el } from './dom.js';
import { field, fileInput, secretInput } from './forms.js';
import { openModal, REFUSED } from './modal.js';

// The file as standard Base64 (the part of its data URL after the first comma).
function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export function openImportDialog(ctx) {
  const file = fileInput('.brenlocfg,application/json,application/octet-stream');
  const password = secretInput('', { autocomplete: 'off' });
  const error = el('div', { className: 'form-error', attrs: { role: 'alert' }, hidden: true });
  const fail = (text) => {
    error.textContent = text;
    error.hidden = false;
    return REFUSED;
  };

  const body = el('div', { className: 'dialog-form' },
    el('p', { className: 'muted', text: 'Загрузите файл конфигурации (.brenlocfg), сохранённый ранее. Если при сохранении ' +
      'был задан пароль, введите его. После загрузки все параметры будут заполнены и откроется шаг установки.' }),
    field('Файл конфигурации', file),
    field('Пароль (если файл зашифрован)', password, { hint: 'Оставьте пустым для незашифрованного файла' }),
    error);

  openModal({
    title: 'Загрузить конфигурацию',
    body,
    saveLabel: 'Загрузить',
    onSave: async () => {
      error.hidden = true;
      const chosen = file.input.files?.[0];
      if (!chosen) return fail('Выберите файл конфигурации');
      let data;
      try {
        data = await readAsBase64(chosen);
      } catch {
        return fail('Не удалось прочитать файл');
      }
      let answer;
      try {
        answer = await post('/api/config/import', { data, password: password.input.value });
      } catch (err) {
        return fail(err.message || 'Не удалось применить файл');
      }
      if (answer === undefined) return REFUSED;
      ctx.showImported(answer);
      return undefined;
    },
  });
}

const EXPORT_FALLBACK_NAME = 'brenlo-installer-config.brenlocfg';

export function openExportDialog() {
  const password = secretInput('', { autocomplete: 'new-password' });
  const body = el('div', { className: 'dialog-form' },
    el('p', { className: 'muted', text: 'Все выбранные параметры будут сохранены в файл, чтобы повторить установку ' +
      'на этой или другой ноде. Файл содержит пароли и ключи: если задать пароль, он будет зашифрован.' }),
    field('Пароль шифрования (необязательно)', password, { hint: 'Пусто — файл сохраняется без шифрования' }));
  openModal({
    title: 'Скачать конфигурацию',
    body,
    saveLabel: 'Скачать',
    onSave: async () => {
      let response;
      try {
        response = await fetchFile('POST', '/api/config/export', { password: password.input.value });
      } catch {
        window.alert('Не удалось сохранить конфигурацию');
        return REFUSED;
      }
      if (response === undefined) return REFUSED;
      await saveResponse(response, EXPORT_FALLBACK_NAME);
      return undefined;
    },
  });
}
