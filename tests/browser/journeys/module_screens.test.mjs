// The module screens with every module on: each is drawn (and photographed), its
// switches and fields save what the server expects, and its required fields block
// Next with their messages.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withJourney } from '../lib/journey.mjs';
import { bannerMessages, expectScreen, field, goTo, loggedIn, next, serverState } from '../lib/wizard.mjs';

test('port forwarding, L3 uplinks, web-admin and wg-admin screens', (t) => withJourney(t, async (j) => {
  const { page } = j;
  await j.api.step('profile', { preset: 'modules', server_admin: true, web_admin: true, wg_admin: true });
  await j.api.step('main_domain_tls', { domain: { primary_fqdn: 'node.example.test' }, tls: {},
    panels: { https_port: 8443, domain: 'panel.example.test' } });
  await j.api.step('main_users', [{ username: 'panelist', password: 'P-1', shell: '/bin/bash', use_for_services: true }]);
  await loggedIn(j);

  // Transports: the required fields of the blocks that are on, then the switches.
  await goTo(page, 'vpn_port_forward');
  await expectScreen(page, 'vpn_port_forward');
  await j.screenshot('82-port-forward');
  const blocks = await page.locator('.switch-block').evaluateAll((nodes) => nodes.map((n) => [n.dataset.block,
    n.querySelector('.switch-head input').checked]));
  assert.deepEqual(blocks.map(([name]) => name), ['Hysteria2', 'Xray VLESS', 'Trojan', 'STUNNEL4']);
  const toggle = async (name, on) => {
    const box = page.locator(`.switch-block[data-block="${name}"] .switch-head input`);
    if ((await box.isChecked()) !== on) await page.locator(`.switch-block[data-block="${name}"] .switch-title`).click();
    assert.equal(await box.isChecked(), on);
    assert.equal(await page.locator(`.switch-block[data-block="${name}"] .switch-body`).isVisible(), on);
    assert.equal(await page.locator(`.switch-block[data-block="${name}"] .switch-tag`).isVisible(), !on);
  };
  await toggle('Hysteria2', false);
  await toggle('Xray VLESS', true);
  await toggle('Trojan', true);
  await toggle('STUNNEL4', false);
  await next(page);
  assert.deepEqual(await bannerMessages(page), ['Xray: сгенерируйте Client UUID.',
    'Xray: выберите сертификат (создайте его на шаге «Домен и TLS»).', 'Trojan: задайте пароль.',
    'Trojan: выберите сертификат (создайте его на шаге «Домен и TLS»).']);
  assert.equal(await field(page, 'Публичный хост (SNI)').first().inputValue(), 'node.example.test');

  // Switched off, Xray saves port 0 and Trojan enabled false with port 0 (Back saves
  // without checks).
  await toggle('Xray VLESS', false);
  await toggle('Trojan', false);
  await goTo(page, 'web_admin');
  let s = await serverState(j, (x) => x.vpn.xray.public_port === 0, 'xray off');
  assert.equal(s.vpn.trojan.enabled, false);
  assert.equal(s.vpn.trojan.public_port, 0);
  assert.equal(s.vpn.hysteria.listen, '');
  assert.equal(s.vpn.stunnel.accept_port, 0);

  await expectScreen(page, 'web_admin');
  // web-admin: the panel's address and users, the runtimes saved.
  assert.equal(await page.locator('.panel-address .mono').textContent(), 'https://panel.example.test:8443/web-admin/');
  assert.equal(await page.locator('.panel-users .mono').textContent(), 'panelist');
  assert.equal(await page.getByLabel('SSH tunnels (openssh-client / autossh / sshpass)').isChecked(), true);
  await page.getByLabel('WireGuard tools').check();
  await j.screenshot('84-web-admin');
  await next(page);
  await expectScreen(page, 'vpn_l3');
  s = await j.api.state();
  assert.equal(s.web_admin.install_wg_tools, true);
  assert.equal(s.web_admin.install_ssh, true);

  // L3 uplinks: three cards, the enabled one checked on Next.
  assert.deepEqual(await page.locator('[data-uplink]').evaluateAll((n) => n.map((c) => c.dataset.uplink)),
    ['hysteria_l3', 'trojan_l3', 'vless_l3']);
  const vless = page.locator('[data-uplink="vless_l3"]');
  await vless.getByLabel('VLESS L3 uplink').check();
  await vless.getByLabel('Сервер', { exact: true }).fill('');
  await next(page);
  assert.deepEqual(await bannerMessages(page), ['VLESS L3: укажите сервер.', 'VLESS L3: укажите UUID.']);
  await vless.getByLabel('Сервер', { exact: true }).fill('edge.example.test');
  await vless.getByRole('button', { name: 'Сгенерировать' }).click();
  await page.waitForFunction(() => /^[0-9a-f-]{36}$/.test(document.querySelector('[data-uplink="vless_l3"] input.mono').value));
  await j.screenshot('83-l3-uplinks');
  await next(page);
  await expectScreen(page, 'wg_admin');
  s = await j.api.state();
  const uplinks = Object.fromEntries(s.vpn.l3_uplinks.map((u) => [u.type, u]));
  assert.deepEqual(Object.keys(uplinks), ['hysteria_l3', 'trojan_l3', 'vless_l3']);
  assert.equal(uplinks.vless_l3.enabled, true);
  assert.equal(uplinks.vless_l3.server_address, 'edge.example.test');
  assert.match(uplinks.vless_l3.uuid, /^[0-9a-f-]{36}$/);
  assert.equal(uplinks.vless_l3.transport, 'xhttp');
  assert.equal(uplinks.hysteria_l3.enabled, false);
  assert.equal(uplinks.hysteria_l3.tun_address, '172.19.10.2/30');

  // wg-admin: nothing to set, its panel address.
  assert.equal(await page.locator('.panel-address .mono').textContent(), 'https://panel.example.test:8443/wg-admin/');
  assert.equal(await page.locator('#next').textContent(), 'Далее →');
  await j.screenshot('86-wg-admin');
  await next(page);
  await expectScreen(page, 'firewall');
  assert.ok((await j.api.state()).completed_steps.includes('wg_admin'));
}));
