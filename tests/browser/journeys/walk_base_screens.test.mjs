// Every base screen walked with Next: each required-field rule shows its banner (and
// marks its field) and blocks the move; filled in, Next saves the screen and the
// server holds what was typed. A screenshot of each screen goes to the output folder.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { bannerMessages, besideField, expectScreen, field, loggedIn, next, sidebar } from '../lib/wizard.mjs';

// Presses Next and expects to stay, with exactly these banner messages.
async function expectBlocked(page, screen, messages) {
  await next(page);
  await page.locator('.banner-problems').waitFor();
  assert.deepEqual(await bannerMessages(page), messages);
  assert.equal(await page.locator('.banner-problems strong').textContent(), 'Заполните обязательные поля:');
  await expectScreen(page, screen);
}

test('walk every base screen with Next, seeing each required-field banner', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await loggedIn(j);
  await expectScreen(page, 'profile');
  assert.equal(await page.locator('.screen-title').textContent(), 'Модули установки');
  assert.equal(await page.locator('#back').isDisabled(), true);
  assert.equal(await page.locator('#next').textContent(), 'Далее →');
  await j.screenshot('10-profile');
  await next(page);

  // main_identity: public IP; for a replica also the primary address and the bundle.
  await expectScreen(page, 'main_identity');
  const publicIPMessage = 'Укажите публичный IP — он нужен WireGuard, firewall-sync и HA.';
  await expectBlocked(page, 'main_identity', [publicIPMessage]);
  assert.equal(await field(page, 'Публичный IP *').getAttribute('class'), 'invalid');
  assert.equal(await page.locator('.field-error').first().textContent(), publicIPMessage);
  await field(page, 'Тип').selectOption('replica');
  assert.equal(await field(page, 'Адрес основной ноды').isVisible(), true);
  await expectBlocked(page, 'main_identity', [publicIPMessage, 'Резервная нода: укажите адрес основной ноды.',
    'Резервная нода: вставьте bundle с основной ноды.']);
  await j.screenshot('11-main-identity-banner');
  await field(page, 'Тип').selectOption('standalone');
  assert.equal(await field(page, 'Имя ноды').isVisible(), false);
  await field(page, 'Hostname').fill('  edge-1  ');
  await field(page, 'Публичный IP *').fill('203.0.113.10');
  await field(page, 'SSH allowlist (через запятую)').fill('198.51.100.0/24, , 203.0.113.5 ');
  await page.getByLabel('Настроить статический IP через Netplan').check();
  await field(page, 'DNS-серверы').fill('1.1.1.1,8.8.8.8');
  await j.screenshot('12-main-identity');
  await next(page);
  await expectScreen(page, 'main_users');
  let s = await j.api.state();
  assert.equal(s.main.node.hostname, 'edge-1');
  assert.equal(s.main.node.public_ip, '203.0.113.10');
  assert.equal(s.system.public_ip, '203.0.113.10');
  assert.equal(s.main.node.timezone, 'Europe/Moscow');
  assert.deepEqual(s.main.access.ssh_allowed, ['198.51.100.0/24', '203.0.113.5']);
  assert.deepEqual(s.ufw.ssh_allowed, ['198.51.100.0/24', '203.0.113.5']);
  assert.deepEqual(s.main.node.netplan.dns, ['1.1.1.1', '8.8.8.8']);
  assert.equal(s.main.ha.role, 'standalone');
  assert.equal(s.cluster.role, 'standalone');
  assert.equal(s.main.access.auto_allow_ssh, true);

  // main_users: at least one user, and each with a password or an SSH key.
  await expectBlocked(page, 'main_users', ['Добавьте хотя бы одного пользователя.']);
  await page.getByRole('button', { name: '+ Добавить' }).click();
  await field(page, 'Username').fill('ops');
  await page.locator('#modal-save').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
  await expectBlocked(page, 'main_users', ['Задайте пароль или SSH-ключ для: ops.']);
  await page.getByRole('button', { name: 'Изм.' }).click();
  await field(page, 'SSH публичный ключ (необязательно)').fill('ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJourneyKey ops@laptop');
  await page.getByLabel('Использовать для доступа к панелям (web-admin / wg-admin / firewall-sync / server-admin)').check();
  await page.locator('#modal-save').click();
  await page.locator('#modal').waitFor({ state: 'hidden' });
  await j.screenshot('13-main-users');
  await next(page);
  await expectScreen(page, 'main_domain_tls');
  s = await j.api.state();
  assert.equal(s.users.length, 1);
  assert.equal(s.users[0].ssh_key, 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJourneyKey ops@laptop');
  assert.deepEqual(s.admin_web_users, [{ username: 'ops', password: '' }]);

  // main_domain_tls: Let's Encrypt needs the FQDN; several names force DNS-01; an
  // upload needs its files.
  assert.equal(await field(page, 'TLS для панелей').inputValue(), 'self_signed');
  await field(page, 'Тип').selectOption('certbot');
  await expectBlocked(page, 'main_domain_tls', ['Для Let\'s Encrypt укажите основной FQDN.']);
  await field(page, 'Прямые имена нод (по одному в строке, необязательно)').fill('a.example.net\nb.example.net');
  assert.equal(await field(page, 'Проверка (challenge)').inputValue(), 'dns');
  assert.equal(await page.locator('option[value="http"]').isDisabled(), true);
  assert.equal(await page.getByText('Несколько имён → только DNS-01.').isVisible(), true);
  assert.equal(await field(page, 'Cloudflare API Token').isVisible(), false);
  await field(page, 'DNS-провайдер').selectOption('cloudflare');
  assert.equal(await field(page, 'Cloudflare API Token').getAttribute('type'), 'password');
  await field(page, 'Тип').selectOption('upload');
  await expectBlocked(page, 'main_domain_tls',
    ['Загрузите файлы сертификата и ключа, затем нажмите «Создать / получить сертификат».']);
  await field(page, 'Тип').selectOption('self_signed');
  await field(page, 'Прямые имена нод (по одному в строке, необязательно)').fill('');
  await field(page, 'Основное имя (FQDN) *').fill('edge-1.example.net');
  await j.screenshot('14-main-domain-tls');
  await next(page);
  await expectScreen(page, 'main_services');
  s = await j.api.state();
  assert.equal(s.main.domain.primary_fqdn, 'edge-1.example.net');
  assert.equal(s.primary_name, 'edge-1.example.net');
  assert.equal(s.main.tls.mode, 'self_signed');
  assert.equal(s.main.panels.tls_mode, 'self_signed');
  assert.equal(s.main.panels.https_port, 443);
  // The panels' domain started from the node's primary domain as it stood when the
  // screen was drawn: no name yet, so the public IP.
  assert.equal(s.main.panels.domain, '203.0.113.10');

  // main_services: MTProxy needs its secret, PSK its key.
  await page.getByLabel('Установить MTProxy').check();
  await page.getByLabel('Zabbix Agent 2 (мониторинг сервера)').check();
  await page.getByLabel('PSK-шифрование').check();
  await expectBlocked(page, 'main_services', ['MTProxy: сгенерируйте секрет.', 'Zabbix: сгенерируйте PSK-ключ.']);
  await j.screenshot('15-main-services-banner');
  await besideField(page, 'PSK ключ (256 бит, hex)', 'Сгенерировать').click();
  const psk = await field(page, 'PSK ключ (256 бит, hex)').inputValue();
  assert.match(psk, /^[0-9a-f]{64}$/);
  await field(page, 'Секрет').fill('0123456789abcdef0123456789abcdef');
  await field(page, 'Порт').fill('not-a-port');
  await j.screenshot('16-main-services');
  await next(page);
  await expectScreen(page, 'firewall');
  s = await j.api.state();
  assert.equal(s.main.services.mtproxy, true);
  assert.equal(s.vpn_components.mtproxy, true);
  assert.equal(s.mtproxy.secret, '0123456789abcdef0123456789abcdef');
  assert.equal(s.mtproxy.port, 443, 'an unparsable port falls back to the default');
  assert.equal(s.mtproxy.stats_port, 8888);
  assert.equal(s.mtproxy.tls_domain, 'www.google.com');
  assert.equal(s.zabbix.psk_key, psk);
  assert.equal(s.components.zabbix, true);

  // The last screen before the install screen leads there.
  assert.equal(await page.locator('#next').textContent(), 'К установке →');
  await next(page);
  await expectScreen(page, 'install');
  assert.equal(await page.locator('#next').isHidden(), true);
  const items = await sidebar(page);
  assert.deepEqual(items.map((i) => i.marker), ['✓', '✓', '✓', '✓', '✓', '✓', '▶']);
  assert.deepEqual(j.dialogs, []);
}));
