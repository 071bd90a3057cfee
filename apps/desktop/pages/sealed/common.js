// What the three sealed shells share: the seal check, the names taken away
// from content, and putting a page in place and running its scripts.

// The shell acts only inside a sandboxed frame (an opaque origin) that sits
// directly in the top window: opened on its own, framed with the server's
// rights, or framed inside another frame, it stays inert.
export function sealed() {
  try {
    return self.origin === 'null' && window.parent !== window && window.parent === window.top;
  } catch {
    return false;
  }
}

export const WEBRTC = [
  'RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCIceCandidate',
  'RTCSessionDescription', 'RTCRtpSender', 'RTCRtpReceiver', 'RTCRtpTransceiver',
  'RTCDtlsTransport', 'RTCIceTransport', 'RTCSctpTransport', 'RTCCertificate', 'RTCDTMFSender',
  'RTCEncodedAudioFrame', 'RTCEncodedVideoFrame', 'RTCRtpScriptTransform',
];

export const SOUND = [
  'AudioContext', 'webkitAudioContext', 'OfflineAudioContext', 'webkitOfflineAudioContext',
  'AudioWorkletNode', 'MediaSource', 'ManagedMediaSource', 'WebKitMediaSource',
  'MediaStreamTrackGenerator', 'SpeechSynthesisUtterance', 'speechSynthesis',
];

// Deletes each name from the window; one that will not go is shadowed by a
// fixed undefined.
export function remove(names) {
  for (const name of names) {
    try {
      delete window[name];
    } catch { /* not configurable */ }
    if (name in window) {
      try {
        Object.defineProperty(window, name, { value: undefined, writable: false, configurable: false });
      } catch { /* left as it is */ }
    }
  }
}

export function removeMidi() {
  for (const holder of [navigator, Object.getPrototypeOf(navigator)]) {
    try {
      delete holder.requestMIDIAccess;
    } catch { /* not configurable */ }
  }
}

// Media elements stay silent: play refuses, no stream can be attached and
// an element that starts playing anyway is paused.
export function silence() {
  const media = HTMLMediaElement.prototype;
  const refuse = function play() {
    return Promise.reject(new DOMException('A sealed piece plays no sound.', 'NotAllowedError'));
  };
  Object.defineProperty(media, 'play', { value: refuse, writable: false, configurable: false });
  Object.defineProperty(media, 'srcObject', { get: () => null, set: () => {}, configurable: false });
  document.addEventListener('play', (e) => {
    if (e.target instanceof HTMLMediaElement) e.target.pause();
  }, true);
}

export function parse(text) {
  return new DOMParser().parseFromString(text, 'text/html');
}

// Puts the parsed page in place of the shell's own document element.
export function place(doc) {
  const root = document.adoptNode(doc.documentElement);
  document.replaceChild(root, document.documentElement);
}

const CLASSIC = /^(text|application)\/(x-)?(java|ecma)script$/i;

export function classic(script) {
  const type = (script.getAttribute('type') ?? '').trim();
  return type === '' || CLASSIC.test(type);
}

// The global eval: content runs in the window's own scope.
export const run = (0, eval);

// Runs each text in turn; one that throws is reported from a timer and the
// next still runs.
export function runAll(texts) {
  for (const text of texts) {
    try {
      run(text);
    } catch (e) {
      setTimeout(() => { throw e; });
    }
  }
}

// The load events the content's scripts wait for: they ran once it was in
// place, after the real ones had fired.
export function loaded() {
  document.dispatchEvent(new Event('DOMContentLoaded', { bubbles: true }));
  window.dispatchEvent(new Event('load'));
}

export function send(message) {
  window.parent.postMessage(message, '*');
}

// Takes messages from the parent window only. With `guard`, only ones the
// browser made count, and no message from another window reaches any other
// listener of the page.
export function listen(take, guard) {
  const parent = window.parent;
  window.addEventListener('message', (e) => {
    const own = e.source === parent && (!guard || e.isTrusted);
    if (guard && e.source !== window && e.source !== null) e.stopImmediatePropagation();
    if (!own) return;
    const data = e.data;
    if (data && typeof data === 'object' && typeof data.ombrel === 'string') take(data);
  }, true);
}

export function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}
