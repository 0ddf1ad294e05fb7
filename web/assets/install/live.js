// The live view of an installation: at most one log socket and one status poller
// exist at a time, and both end when the install screen is left.
//
// The log is kept here as records, not only as lines on the page, so a redraw of the
// screen shows it again without asking the server. Every socket starts by replaying
// the server's whole log, so the records are emptied when a socket opens; a line
// therefore never shows twice, however often the socket is reconnected.
import { get, openLogSocket } from '../api.js';
import { el } from '../dom.js';

const POLL_MS = 1500;
const LEVELS = new Set(['info', 'success', 'error', 'step']);

let records = [];
let area = null;
let onChange = () => {};
let socket = null;
let pollGeneration = 0;
let pollTimer = null;

function lineOf(record) {
  const level = typeof record?.level === 'string' && record.level ? record.level : 'info';
  const className = LEVELS.has(level) ? `log-line log-${level}` : 'log-line';
  return el('div', { className, text: typeof record?.text === 'string' ? record.text : '' });
}

function redraw() {
  if (area) area.replaceChildren(...records.map(lineOf));
  scrollToEnd();
  onChange(records);
}

function scrollToEnd() {
  if (area) area.scrollTop = area.scrollHeight;
}

function push(record) {
  records.push(record);
  if (area) {
    area.append(lineOf(record));
    scrollToEnd();
  }
  onChange(records);
}

export function logRecords() {
  return records;
}

// The log area of the screen now on view, and who wants to hear of new lines.
export function bindLog(node, changed = () => {}) {
  area = node;
  onChange = changed;
  redraw();
}

// The log as the status answer holds it; a run stopped by a critical step ends with
// the reason in the error style.
export function fillLog(status) {
  records = Array.isArray(status?.log_buf) ? status.log_buf.slice() : [];
  if (status?.error && !status.done && !status.installing) {
    records.push({ level: 'error', text: `✗ Установка прервана: ${status.error}` });
  }
  redraw();
}

export function socketOpen() {
  return socket !== null && socket.readyState <= WebSocket.OPEN;
}

export function connectLog() {
  closeLog();
  const own = openLogSocket({
    onOpen: () => {
      if (socket !== own) return;
      records = [];
      redraw();
    },
    onMessage: (record) => {
      if (socket === own) push(record);
    },
    onClose: () => {
      if (socket === own) socket = null;
    },
  });
  socket = own;
}

export function closeLog() {
  const old = socket;
  socket = null;
  if (old && old.readyState <= WebSocket.OPEN) old.close();
}

export function stopPolling() {
  pollGeneration += 1;
  clearTimeout(pollTimer);
  pollTimer = null;
}

// Polls the status until the installation is over. A failed request (the network,
// the installer restarting) is reported through onLost and polling goes on; the
// log socket is reconnected when it dropped while the install still runs.
export function startPolling({ onLost = () => {}, onAlive = () => {}, onEnd = () => {} } = {}) {
  stopPolling();
  const generation = pollGeneration;
  const schedule = () => {
    pollTimer = setTimeout(tick, POLL_MS);
  };
  async function tick() {
    let status;
    try {
      status = await get('/api/install/status');
    } catch (err) {
      if (generation === pollGeneration) {
        onLost(err);
        schedule();
      }
      return;
    }
    if (generation !== pollGeneration) return;
    if (status === undefined) {
      stopPolling();
      return;
    }
    onAlive(status);
    if (status.installing) {
      if (!socketOpen()) connectLog();
      schedule();
      return;
    }
    stopPolling();
    closeLog();
    fillLog(status);
    onEnd(status);
  }
  schedule();
}

// Leaving the install screen (or the session): nothing keeps running behind it.
export function stopLive() {
  stopPolling();
  closeLog();
  area = null;
  onChange = () => {};
}
