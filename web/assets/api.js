// The API client and the login session.
//
// The session lives in the HttpOnly cookie that the server sets at login, so it
// survives a reload without the page ever seeing it. The token of the login answer is
// kept in memory only (never in localStorage, where any script on the page could read
// it) and sent as a bearer header while this page lives.

let token = null;
let onUnauthorized = () => {};

// Texts for answers that carry no message of their own.
const NOT_IMPLEMENTED = 'сервер установщика пока не поддерживает эту функцию';
const NO_CONNECTION = 'нет связи с установщиком';

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// Called on every 401 answer: the page shows the login overlay.
export function setUnauthorizedHandler(handler) {
  onUnauthorized = handler;
}

function errorMessage(response, data) {
  if (response.status === 501) return NOT_IMPLEMENTED;
  if (data && typeof data.error === 'string' && data.error !== '') return data.error;
  return response.statusText || `HTTP ${response.status}`;
}

function requestInit(method, body) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  const init = { method, headers, credentials: 'same-origin', cache: 'no-store' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return init;
}

async function send(method, path, body) {
  try {
    return await fetch(path, requestInit(method, body));
  } catch {
    throw new ApiError(NO_CONNECTION, 0);
  }
}

// One API call. A 401 shows the login overlay and yields undefined; a JSON answer
// yields the parsed object or raises its `error`; any other answer yields the
// response itself or raises its status text.
export async function call(method, path, body) {
  const response = await send(method, path, body);
  if (response.status === 401) {
    onUnauthorized();
    return undefined;
  }
  const type = response.headers.get('content-type') || '';
  if (type.includes('application/json')) {
    const data = await response.json().catch(() => null);
    if (!response.ok) throw new ApiError(errorMessage(response, data), response.status);
    return data;
  }
  if (!response.ok) throw new ApiError(errorMessage(response, null), response.status);
  return response;
}

// A file from the server (a download): the response on success, undefined on 401; a
// failure raises the answer's own text (its `error` member when it is JSON).
export async function fetchFile(method, path, body) {
  const response = await send(method, path, body);
  if (response.status === 401) {
    onUnauthorized();
    return undefined;
  }
  if (response.ok) return response;
  const text = (await response.text().catch(() => '')).trim();
  let data = null;
  try {
    data = JSON.parse(text);
  } catch {
    // A plain-text answer is its own message.
  }
  const message = data || response.status === 501 ? errorMessage(response, data) : text || errorMessage(response, null);
  throw new ApiError(message, response.status);
}

// A POST whose answer is read as it arrives (the DH event stream): the response on
// success, undefined on 401; a refusal raises its message.
export async function postStream(path, body) {
  const response = await send('POST', path, body);
  if (response.status === 401) {
    onUnauthorized();
    return undefined;
  }
  if (!response.ok) {
    const data = await response.json().catch(() => null);
    throw new ApiError(errorMessage(response, data), response.status);
  }
  return response;
}

export const get = (path) => call('GET', path);
export const post = (path, body) => call('POST', path, body);

// Login answers 401 for wrong credentials: that is an error of the form here, not an
// expired session.
export async function login(name, password) {
  const response = await send('POST', '/api/auth/login', { login: name, password });
  const data = await response.json().catch(() => null);
  if (!response.ok) throw new ApiError(errorMessage(response, data), response.status);
  token = data && typeof data.token === 'string' ? data.token : null;
}

export async function logout() {
  try {
    await send('POST', '/api/auth/logout');
  } finally {
    token = null;
  }
}

// A generator of the server: POST /api/generate/<kind> with its parameters.
export function generate(kind, params = {}) {
  return post(`/api/generate/${kind}`, params);
}

// The install log stream. The session cookie authenticates the upgrade, so no token
// ever appears in a URL (where it would end up in logs and the browser history).
export function openLogSocket({ onMessage, onOpen, onClose } = {}) {
  const scheme = window.location.protocol === 'https:' ? 'wss' : 'ws';
  const socket = new WebSocket(`${scheme}://${window.location.host}/ws/install`);
  socket.addEventListener('open', () => onOpen?.(socket));
  socket.addEventListener('message', (event) => {
    let record;
    try {
      record = JSON.parse(event.data);
    } catch {
      return;
    }
    onMessage?.(record);
  });
  socket.addEventListener('close', () => onClose?.(socket));
  return socket;
}
