// End-to-end sealing of the frames a remote terminal's relay carries, the
// viewer's side: keys agreed by ECDH on P-256 between the viewer's private
// key and the helper's public key, one AES-GCM key per direction derived by
// HKDF-SHA-256, and each frame carrying a counter that must only grow, so
// the relay can neither read, alter nor replay frames.
//
// Sealed frame: the event letter's code, a 12-byte IV, then the ciphertext
// of the 8-byte big-endian counter and the message, tag at its end. The
// additional data is the event code and the direction (1 toward the helper,
// 2 toward the viewer).
import { isPublicKey } from "./panes.js";

const subtle = globalThis.crypto.subtle;
const encoder = new TextEncoder();

const TO_HELPER = 1;
const TO_VIEWER = 2;
const MIN_SEALED = 1 + 12 + 8 + 16;
const MAX_MINE = 1024;
const CACHE_SIZE = 32;

// The 32-byte label of direction `d`; the helper's end uses the same text.
const sealLabel = (d) => `ombrel remote frame seal v1 d${d}`.padEnd(32, " ");

function fromBase64url(text) {
  const b64 = text.replaceAll("-", "+").replaceAll("_", "/");
  const raw = atob(b64 + "=".repeat((4 - (b64.length % 4)) % 4));
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

function hkdfInfo(d, viewerKey, helperKey) {
  const info = new Uint8Array(32 + 65 + 65);
  info.set(encoder.encode(sealLabel(d)), 0);
  info.set(viewerKey, 32);
  info.set(helperKey, 97);
  return info;
}

function sealWith(keys, e, message, counter) {
  const plain = new Uint8Array(8 + message.length);
  const dv = new DataView(plain.buffer);
  dv.setUint32(0, Math.floor(counter / 2 ** 32));
  dv.setUint32(4, counter % 2 ** 32);
  plain.set(message, 8);
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
  return subtle
    .encrypt({ name: "AES-GCM", iv, additionalData: new Uint8Array([e.charCodeAt(0), TO_HELPER]) }, keys.send, plain)
    .then((cipher) => {
      const frame = new Uint8Array(13 + cipher.byteLength);
      frame[0] = e.charCodeAt(0);
      frame.set(iv, 1);
      frame.set(new Uint8Array(cipher), 13);
      return frame;
    });
}

class RemoteSeal {
  // `floor` holds the last accepted counter; it may outlive this seal.
  constructor(send, receive, floor = { accepted: 0 }, now = Date.now()) {
    this.keys = { send, receive };
    this.counter = now * 1024;
    this.floor = floor;
    this.sealTail = Promise.resolve();
    this.openTail = Promise.resolve();
  }

  // The sealed frame of `message` (bytes) as event `e`; seals run in call
  // order, and one that fails fails only for its caller.
  seal(e, message) {
    const done = this.sealTail.then(() => {
      this.counter += 1;
      return sealWith(this.keys, e, message, this.counter);
    });
    this.sealTail = done.catch(() => {});
    return done;
  }

  // { e, message } of a frame from the helper, or null when it is too short,
  // of another event, altered, or not newer than the last one accepted.
  open(frame) {
    const done = this.openTail.then(async () => {
      if (!(frame instanceof Uint8Array) || frame.length < MIN_SEALED) return null;
      const e = String.fromCharCode(frame[0]);
      if (e !== "s" && e !== "k") return null;
      let plain;
      try {
        plain = new Uint8Array(
          await subtle.decrypt(
            { name: "AES-GCM", iv: frame.subarray(1, 13), additionalData: new Uint8Array([frame[0], TO_VIEWER]) },
            this.keys.receive,
            frame.subarray(13),
          ),
        );
      } catch {
        return null;
      }
      const dv = new DataView(plain.buffer, plain.byteOffset, plain.byteLength);
      const counter = dv.getUint32(0) * 2 ** 32 + dv.getUint32(4);
      if (!(counter > this.floor.accepted)) return null;
      this.floor.accepted = counter;
      return { e, message: plain.subarray(8) };
    });
    this.openTail = done.catch(() => {});
    return done.catch(() => null);
  }
}

// The viewer's seal for `ticket`, or null when the keys do not serve.
async function makeSeal(ticket, privateKey, viewerKeyText, helperKeyText, floor) {
  try {
    if (!isPublicKey(viewerKeyText) || !isPublicKey(helperKeyText)) return null;
    const viewerKey = fromBase64url(viewerKeyText);
    const helperKey = fromBase64url(helperKeyText);
    const helper = await subtle.importKey("raw", helperKey, { name: "ECDH", namedCurve: "P-256" }, false, []);
    const shared = await subtle.deriveBits({ name: "ECDH", public: helper }, privateKey, 256);
    const material = await subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
    const salt = encoder.encode(ticket);
    const key = (d) =>
      subtle.deriveKey(
        { name: "HKDF", hash: "SHA-256", salt, info: hkdfInfo(d, viewerKey, helperKey) },
        material,
        { name: "AES-GCM", length: 256 },
        false,
        ["encrypt", "decrypt"],
      );
    const [send, receive] = await Promise.all([key(TO_HELPER), key(TO_VIEWER)]);
    return new RemoteSeal(send, receive, floor);
  } catch {
    return null;
  }
}

async function sealOf(ticket, keys, floor) {
  try {
    if (keys.mine.length > MAX_MINE) return null;
    const privateKey = await subtle.importKey(
      "pkcs8", fromBase64url(keys.mine), { name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"],
    );
    return await makeSeal(ticket, privateKey, keys.viewerKey, keys.helperKey, floor);
  } catch {
    return null;
  }
}

// The page's seals by ticket, in order of creation, so a pane that comes
// back with the same ticket and key keeps both counters. The last accepted
// counter of each ticket and key outlives its seal's entry: a seal made
// again after its entry was evicted takes no frame it took before, so a
// relay cannot replay that ticket's old frames to it.
export class SealCache {
  constructor(size = CACHE_SIZE) {
    this.size = size;
    this.entries = new Map();
    this.floors = new Map(); // ticket → (mine → { accepted })
  }

  floor(ticket, mine) {
    let byKey = this.floors.get(ticket);
    if (!byKey) this.floors.set(ticket, (byKey = new Map()));
    let floor = byKey.get(mine);
    if (!floor) byKey.set(mine, (floor = { accepted: 0 }));
    return floor;
  }

  // A promise of the seal for a line's ticket and `SealKeys`, or of null.
  get(ticket, keys) {
    if (!keys) return Promise.resolve(null);
    const entry = this.entries.get(ticket);
    if (entry && entry.mine === keys.mine) return entry.seal;
    const seal = sealOf(ticket, keys, this.floor(ticket, keys.mine));
    this.entries.delete(ticket);
    this.entries.set(ticket, { mine: keys.mine, seal });
    for (const oldest of this.entries.keys()) {
      if (this.entries.size <= this.size) break;
      this.entries.delete(oldest);
    }
    return seal;
  }
}

export const sealCache = new SealCache();
