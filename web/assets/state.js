// The state mirror: the last wizard state the server sent, and the questions every
// screen asks of it.
import { get, post } from './api.js';

let mirror = {};
let detected = { mode: 'fresh', existing: {} };
// Called with the new state after every load or save, before anyone reads it.
let normaliser = (state) => state;

export function setNormaliser(fn) {
  normaliser = fn;
}

export function state() {
  return mirror;
}

export function replaceState(next) {
  mirror = normaliser(next && typeof next === 'object' ? next : {});
  return mirror;
}

export function clearState() {
  mirror = {};
  detected = { mode: 'fresh', existing: {} };
}

export function detectedInstall() {
  return detected;
}

// GET /api/wizard/state into the mirror; false when the session is gone.
export async function loadState() {
  const answer = await get('/api/wizard/state');
  if (answer === undefined) return false;
  replaceState(answer);
  return true;
}

// The earlier installation on this node, if any; the default stays on failure.
export async function loadDetectedInstall() {
  try {
    const answer = await get('/api/detect/install');
    if (answer && typeof answer === 'object') detected = { mode: answer.mode, existing: answer.existing || {} };
  } catch {
    // Keep "fresh": the profile screen then simply shows no banner.
  }
}

// Saves one screen: POST /api/wizard/step, the answer becomes the mirror. False when
// the session is gone (the login overlay is then up).
export async function saveStep(step, data) {
  const answer = await post('/api/wizard/step', { step, data });
  if (answer === undefined) return false;
  replaceState(answer);
  return true;
}

// A section of the state as a plain object (the server writes null for empty ones).
export function section(path) {
  let value = mirror;
  for (const key of path.split('.')) value = value && typeof value === 'object' ? value[key] : undefined;
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

export function list(path) {
  let value = mirror;
  for (const key of path.split('.')) value = value && typeof value === 'object' ? value[key] : undefined;
  return Array.isArray(value) ? value : [];
}

// Module predicates.
export function serverAdminOn(s = mirror) {
  return Boolean(s.profile?.server_admin || s.components?.server_admin || s.components?.vpn_server);
}
export function vpnOn(s = mirror) {
  return serverAdminOn(s) || Boolean(s.vpn?.enabled);
}
export function webAdminOn(s = mirror) {
  return Boolean(s.profile?.web_admin || s.components?.web_admin);
}
export function wgAdminOn(s = mirror) {
  return Boolean(s.profile?.wg_admin || s.components?.wg_admin);
}

export function certificates() {
  return list('certificates');
}

// The node's main name, used as a default on several screens.
export function primaryDomain() {
  const certDomain = certificates().find((c) => c && c.domain)?.domain;
  return section('main.domain').primary_fqdn || mirror.primary_name || section('system').domain || certDomain ||
    section('main.node').public_ip || section('system').public_ip || '';
}
