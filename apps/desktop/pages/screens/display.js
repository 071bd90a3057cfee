import { hostedName, hostedOrigin } from './settings.js';

const SCHEME = /^https?:\/\//;

// An address without its http or https scheme and without trailing "/".
export function hostText(address) {
  return String(address ?? '').replace(SCHEME, '').replace(/\/+$/, '');
}

// How a server is named on the screens: the hosted service by its domain,
// others by their name, else by their origin without the scheme.
export function displayName(server) {
  if (server.origin === hostedOrigin) return hostedName;
  if (server.name) return server.name;
  return String(server.origin ?? '').replace(SCHEME, '');
}

// "this Mac", "this PC" or, on Linux, "this computer".
export function systemWords(system) {
  if (system === 'macos') return 'this Mac';
  if (system === 'windows') return 'this PC';
  return 'this computer';
}

// A server's address as the screens show it beside its name: left out when
// the name says it already.
export function addressLine(server) {
  const host = hostText(server.origin);
  return host === displayName(server) ? null : host;
}
