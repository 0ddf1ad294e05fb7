// The install screen. This build shows where the wizard ends; starting the
// installation, its live log and the report come with the install screen proper.
import { pendingScreen } from './pending.js';

const screen = pendingScreen('install', 'Установка', {
  lead: 'Проверка настроек, запуск установки и отчёт.',
  note: 'Запуск установки, журнал и отчёт появятся в следующей версии мастера. Все введённые настройки сохранены.',
});

// Called at start-up: true when a running or finished installation took the page over.
export async function resumeInstall() {
  return false;
}

export default screen;
