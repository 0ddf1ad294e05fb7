// Reading a server-sent event stream (the DH generator's) as it arrives. Events end
// at a blank line; a network chunk may end in the middle of one, so the unfinished
// tail is kept until the rest comes.

// The text of one event: its "data:" lines without the field name.
export function eventData(raw) {
  return raw.split('\n').map((line) => line.replace(/^data: ?/, '')).join('\n');
}

// What an event means to the DH button: the result, an error, or progress text.
export function dhEvent(raw) {
  const text = eventData(raw);
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return { progress: text };
  }
  if (data && typeof data === 'object' && typeof data.dh === 'string') return { dh: data.dh };
  if (data && typeof data === 'object' && typeof data.error === 'string') return { error: data.error };
  return { progress: text };
}

// Calls onEvent with the raw text of every event of a byte stream, in order.
export async function readEvents(stream, onEvent) {
  const reader = stream.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  const flush = () => {
    // A "\r" at the very end may be the first half of "\r\n": it waits for the next chunk.
    const tail = buffer.endsWith('\r') ? '\r' : '';
    buffer = buffer.slice(0, buffer.length - tail.length).replace(/\r\n?/g, '\n') + tail;
    let end = buffer.indexOf('\n\n');
    while (end >= 0) {
      const raw = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      if (raw !== '') onEvent(raw);
      end = buffer.indexOf('\n\n');
    }
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    flush();
  }
  buffer += decoder.decode();
  flush();
  if (buffer.trim() !== '') onEvent(buffer.replace(/\n+$/, ''));
}
