import { callApp } from '../lib/bridge.js';
import { connectTyped } from './address.js';

// Hands a typed address to the app, trying what it may mean in turn.
export function connectServer(typed) {
  return connectTyped((address) => callApp('connect_server', { address }), typed);
}

// Opens the guide to setting up a server as a new window of the web view;
// the app decides where such a window goes.
export function openGuide(address) {
  window.open(address, '_blank');
}
