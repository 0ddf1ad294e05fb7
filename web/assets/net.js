// IPv4 arithmetic for the network checks. Addresses are unsigned 32-bit numbers
// (every result goes through `>>> 0`, so 255.x.x.x never turns negative), and a
// number written with a leading zero is refused: "010" could mean octal to one tool
// and decimal to the next.

const OCTET = /^(0|[1-9]\d{0,2})$/;

// "10.66.67.1" -> 172245761; anything else -> null.
export function parseIPv4(text) {
  const parts = String(text ?? '').split('.');
  if (parts.length !== 4) return null;
  let value = 0;
  for (const part of parts) {
    if (!OCTET.test(part)) return null;
    const octet = Number(part);
    if (octet > 255) return null;
    value = ((value << 8) | octet) >>> 0;
  }
  return value;
}

export function formatIPv4(value) {
  const v = value >>> 0;
  return [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255].join('.');
}

// The mask of a prefix length: 24 -> 0xffffff00.
export function prefixMask(prefix) {
  return prefix === 0 ? 0 : (0xffffffff << (32 - prefix)) >>> 0;
}

// "255.255.255.0" -> 24; a mask whose one-bits are not contiguous -> null.
export function maskPrefix(text) {
  const mask = parseIPv4(text);
  if (mask === null) return null;
  const inverted = ~mask >>> 0;
  // For a contiguous mask the host part is 2^n - 1, so adding one clears every bit of it.
  if ((inverted & (inverted + 1)) !== 0) return null;
  // The host part is then n one-bits at the bottom, so the prefix is its leading zeros.
  return Math.clz32(inverted);
}

// "10.8.0.0/24" -> { address, prefix }; anything else -> null. The prefix is decimal
// 0-32 without a leading zero.
export function parseCIDR(text) {
  const match = /^([^/]+)\/(0|[1-9]\d?)$/.exec(String(text ?? '').trim());
  if (!match) return null;
  const address = parseIPv4(match[1]);
  const prefix = Number(match[2]);
  if (address === null || prefix > 32) return null;
  return { address, prefix };
}

// A network as the range of addresses it covers, and its name "a.b.c.d/nn" written
// with the network address.
export function networkRange({ address, prefix }) {
  const mask = prefixMask(prefix);
  const first = (address & mask) >>> 0;
  const last = (first | (~mask >>> 0)) >>> 0;
  return { first, last, prefix, name: `${formatIPv4(first)}/${prefix}` };
}

export function overlaps(a, b) {
  return a.first <= b.last && b.first <= a.last;
}

// A network given as CIDR text, or as an address with a separate mask (empty mask:
// 255.255.255.0). Result: { range } or { error: 'mask' | 'network' }.
export function networkOf(networkText, maskText) {
  const text = String(networkText ?? '').trim();
  const cidr = parseCIDR(text);
  if (cidr) return { range: networkRange(cidr) };
  const address = parseIPv4(text);
  if (address === null) return { error: 'network' };
  const prefix = maskPrefix(String(maskText ?? '').trim() || '255.255.255.0');
  if (prefix === null) return { error: 'mask' };
  return { range: networkRange({ address, prefix }) };
}

// Every overlapping pair of labelled networks, in list order: [[a, b], ...] where b
// comes after a.
export function overlappingPairs(networks) {
  const pairs = [];
  networks.forEach((b, j) => {
    for (const a of networks.slice(0, j)) if (overlaps(a.range, b.range)) pairs.push([a, b]);
  });
  return pairs;
}
