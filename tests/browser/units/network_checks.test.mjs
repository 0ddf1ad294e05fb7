// The front end's pure helpers, run by Node directly: IPv4 and CIDR parsing without
// leading zeros, masks, overlaps in unsigned arithmetic, the peer address suggestion
// and the DH stream reader that must keep an event split across chunks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { maskPrefix, networkOf, overlaps, parseCIDR, parseIPv4 } from '../../../web/assets/net.js';
import { dhEvent, readEvents } from '../../../web/assets/dh_stream.js';
import { vpnNetworkFindings } from '../../../web/assets/vpn_networks.js';

test('IPv4 addresses: four decimal numbers 0-255, no leading zeros', () => {
  const cases = [
    ['10.66.67.1', 0x0a424301], ['255.255.255.255', 0xffffffff], ['0.0.0.0', 0], ['192.168.0.10', 0xc0a8000a],
    ['10.066.67.1', null], ['01.2.3.4', null], ['256.1.1.1', null], ['1.2.3', null], ['1.2.3.4.5', null],
    ['1.2.3.-4', null], ['1.2.3.4 ', null], ['a.b.c.d', null], ['', null], ['1..2.3', null], ['1.2.3.0x1', null],
  ];
  for (const [text, expected] of cases) assert.equal(parseIPv4(text), expected, text);
});

test('CIDR and masks', () => {
  assert.deepEqual(parseCIDR('10.66.67.1/24'), { address: 0x0a424301, prefix: 24 });
  for (const bad of ['10.66.67.1', '10.66.67.1/33', '10.66.67.1/024', '10.066.67.1/24', '10.66.67.1/', '/24']) {
    assert.equal(parseCIDR(bad), null, bad);
  }
  const masks = [['255.255.255.0', 24], ['255.255.255.255', 32], ['0.0.0.0', 0], ['255.128.0.0', 9],
    ['255.0.255.0', null], ['255.255.255.1', null], ['0.255.255.255', null], ['255.255.255.00', null]];
  for (const [mask, prefix] of masks) assert.equal(maskPrefix(mask), prefix, mask);
  assert.deepEqual(networkOf('10.8.0.0', '255.0.255.0'), { error: 'mask' });
  assert.deepEqual(networkOf('10.8.0.300', '255.255.255.0'), { error: 'network' });
  assert.equal(networkOf('10.8.0.0', '').range.name, '10.8.0.0/24');
  assert.equal(networkOf('10.8.5.7/16', 'ignored').range.name, '10.8.0.0/16');
});

test('overlaps, including networks above 128.0.0.0', () => {
  const net = (text) => networkOf(text).range;
  assert.equal(overlaps(net('10.8.0.0/24'), net('10.8.0.128/25')), true);
  assert.equal(overlaps(net('10.8.0.0/24'), net('10.9.0.0/24')), false);
  assert.equal(overlaps(net('200.1.0.0/16'), net('200.1.255.1/32')), true);
  assert.equal(overlaps(net('255.255.255.0/24'), net('0.0.0.0/1')), false);
  assert.equal(overlaps(net('0.0.0.0/0'), net('250.0.0.0/8')), true);
  const findings = vpnNetworkFindings({ cidr: '10.66.67.1/24' }, [
    { proto: 'tcp', network: '10.8.0.0', netmask: '255.255.255.0' },
    { proto: 'udp', network: '10.9.0.0', netmask: '255.255.255.0' },
    { proto: 'tcp', network: '10.9.0.0', netmask: '255.255.255.0' },
  ]);
  assert.deepEqual(findings.map((f) => [f.kind, f.a?.label, f.a?.name, f.b?.label]),
    [['overlap', 'OpenVPN UDP', '10.9.0.0/24', 'OpenVPN TCP']]);
});

function streamOf(chunks) {
  const encoder = new TextEncoder();
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(typeof chunk === 'string' ? encoder.encode(chunk) : chunk);
      controller.close();
    },
  });
}

test('the DH stream reader keeps events split across chunks, bytes of one letter included', async () => {
  const pem = '-----BEGIN DH PARAMETERS-----\nMIIBCAKCAQEA\n-----END DH PARAMETERS-----\n';
  const final = `data: ${JSON.stringify({ dh: pem })}\n\n`;
  const text = `data: .\n\ndata: ..+\n\ndata: прогресс\n\n${final}`;
  const bytes = new TextEncoder().encode(text);
  // Every way of cutting the stream in two, and one byte at a time.
  const splits = [];
  for (let cut = 1; cut < bytes.length; cut += 7) splits.push([bytes.slice(0, cut), bytes.slice(cut)]);
  splits.push(Array.from(bytes, (b) => new Uint8Array([b])));
  for (const chunks of splits) {
    const events = [];
    await readEvents(streamOf(chunks), (raw) => events.push(dhEvent(raw)));
    assert.deepEqual(events, [{ progress: '.' }, { progress: '..+' }, { progress: 'прогресс' }, { dh: pem }]);
  }
  const failed = [];
  await readEvents(streamOf(['data: {"error":"openssl: not found"}\n', '\n']), (raw) => failed.push(dhEvent(raw)));
  assert.deepEqual(failed, [{ error: 'openssl: not found' }]);
  const unterminated = [];
  await readEvents(streamOf(['data: 1\n\ndata: {"dh":"x"}']), (raw) => unterminated.push(dhEvent(raw)));
  assert.deepEqual(unterminated, [{ progress: '1' }, { dh: 'x' }]);
});

test('a new peer gets the first free host of the server\'s /24', async () => {
  const { suggestPeerAddress } = await import('../../../web/assets/vpn/wireguard.js');
  const peers = (...ips) => ips.map((allowed_ips) => ({ allowed_ips }));
  const cases = [
    ['10.66.67.1/24', peers(), '10.66.67.2/32'],
    ['10.66.67.1/24', peers('10.66.67.2/32'), '10.66.67.3/32'],
    ['10.66.67.2/24', peers('10.66.67.3/32', ' 10.66.67.4 '), '10.66.67.5/32'],
    ['', peers(), '10.66.67.2/32'],
    ['200.10.20.1/24', peers('200.10.20.2/32'), '200.10.20.3/32'],
    ['10.066.67.1/24', peers(), ''],
    ['10.66.67.1/24', peers(...Array.from({ length: 253 }, (_, i) => `10.66.67.${i + 2}/32`)), ''],
  ];
  for (const [server, list, expected] of cases) assert.equal(suggestPeerAddress(server, list), expected, `${server} ${list.length}`);
});
