// The server's own view, for the journeys' second opinion: HTTPS on loopback, trusting
// only the installer's CA, with a session of its own.
import https from 'node:https';
import { LOGIN, PASSWORD } from './installer.mjs';

export function request(installer, method, path, { body, token } = {}) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const headers = {};
  if (payload !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = `Bearer ${token}`;
  return new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port: installer.port, method, path, headers, ca: installer.ca,
      timeout: 30000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${path}: timed out`)));
    req.on('error', reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

// A client with its own login, for reading the state while the page works.
export async function apiClient(installer) {
  const login = await request(installer, 'POST', '/api/auth/login', { body: { login: LOGIN, password: PASSWORD } });
  if (login.status !== 200) throw new Error(`api login: ${login.status} ${login.text}`);
  const token = login.json.token;
  const call = async (method, path, body) => request(installer, method, path, { body, token });
  return {
    call,
    async state() {
      const answer = await call('GET', '/api/wizard/state');
      if (answer.status !== 200) throw new Error(`state: ${answer.status} ${answer.text}`);
      return answer.json;
    },
    async step(step, data) {
      const answer = await call('POST', '/api/wizard/step', { step, data });
      if (answer.status !== 200) throw new Error(`step ${step}: ${answer.status} ${answer.text}`);
      return answer.json;
    },
  };
}
