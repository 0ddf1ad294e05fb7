// The real installer binary for one journey: foreground (--no-detach), loopback only,
// every place it writes (TLS files, progress file, payloads, journal, temporary
// scripts) inside a fresh temporary folder, and scripts only rendered, never run.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const LOGIN = 'admin';
export const PASSWORD = 'Br0wser-Journey-Pass';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitListening(port, child, stderr) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`installer exited with ${child.exitCode}: ${stderr()}`);
    if (await canConnect(port)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`installer did not listen on ${port}: ${stderr()}`);
}

export async function startInstaller() {
  const binary = process.env.BRENLO_INSTALLER_BINARY;
  if (!binary) throw new Error('BRENLO_INSTALLER_BINARY is not set');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'brenlo-browser-'));
  const port = await freePort();
  const env = {
    ...process.env,
    BRENLO_INSTALLER_TLS_DIR: path.join(dir, 'tls'),
    BRENLO_INSTALLER_PAYLOAD_ROOT: path.join(dir, 'payloads'),
    BRENLO_INSTALLER_PROGRESS_PATH: path.join(dir, 'lib', 'progress.json'),
    BRENLO_INSTALL_RENDER_ONLY: '1',
    TMPDIR: dir,
  };
  const args = ['--no-detach', '--ip', '127.0.0.1', '--port', String(port), '--login', LOGIN, '--password', PASSWORD,
    '--log-file', path.join(dir, 'journal.log')];
  const child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  await waitListening(port, child, () => stderr);
  return {
    port,
    origin: `https://127.0.0.1:${port}`,
    ca: readFileSync(path.join(dir, 'tls', 'ca.crt'), 'utf8'),
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
