// The helper's end of a remote terminal's sealed frames, written on Node's
// own crypto (not WebCrypto) so that the page's seal is checked against an
// implementation that shares nothing with it but the format: ECDH P-256,
// HKDF-SHA-256 over the ticket and a 32-byte label per direction, AES-GCM.
import { createCipheriv, createDecipheriv, diffieHellman, generateKeyPairSync, hkdfSync, randomBytes } from 'node:crypto';

const TO_HELPER = 1;
const TO_VIEWER = 2;
const label = (d) => Buffer.from(`ombrel remote frame seal v1 d${d}`.padEnd(32, ' '), 'ascii');

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');

function rawPublic(keyObject) {
  const { x, y } = keyObject.export({ format: 'jwk' });
  return Buffer.concat([Buffer.from([4]), Buffer.from(x, 'base64url'), Buffer.from(y, 'base64url')]);
}

// Fresh keys for one terminal: the line's `SealKeys` and the helper's own.
export function makeKeys() {
  const viewer = generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const helper = generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const viewerRaw = rawPublic(viewer.publicKey);
  const helperRaw = rawPublic(helper.publicKey);
  return {
    seal: {
      mine: b64url(viewer.privateKey.export({ format: 'der', type: 'pkcs8' })),
      viewerKey: b64url(viewerRaw),
      helperKey: b64url(helperRaw),
    },
    helper: { privateKey: helper.privateKey, viewerPublic: viewer.publicKey, viewerRaw, helperRaw },
  };
}

// The helper's seal for `ticket`: seals toward the viewer, opens what the
// viewer sealed, refusing replays.
export class HelperSeal {
  constructor(ticket, helper) {
    const shared = diffieHellman({ privateKey: helper.privateKey, publicKey: helper.viewerPublic });
    const key = (d) => Buffer.from(hkdfSync('sha256', shared, Buffer.from(ticket, 'utf8'),
      Buffer.concat([label(d), helper.viewerRaw, helper.helperRaw]), 32));
    this.send = key(TO_VIEWER);
    this.receive = key(TO_HELPER);
    this.counter = Date.now() * 1024;
    this.accepted = 0;
  }

  // The sealed frame of `message` as event `e`; `counter` overrides the next
  // counter (for replays and stale frames).
  seal(e, message, counter) {
    if (counter === undefined) counter = ++this.counter;
    const plain = Buffer.alloc(8 + message.length);
    plain.writeBigUInt64BE(BigInt(counter));
    Buffer.from(message).copy(plain, 8);
    const iv = randomBytes(12);
    const cipher = createCipheriv('aes-256-gcm', this.send, iv);
    cipher.setAAD(Buffer.from([e.charCodeAt(0), TO_VIEWER]));
    const body = Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
    return new Uint8Array(Buffer.concat([Buffer.from([e.charCodeAt(0)]), iv, body]));
  }

  // { e, counter, message } of a viewer's frame, or null.
  open(frame) {
    frame = Buffer.from(frame);
    if (frame.length < 37) return null;
    try {
      const decipher = createDecipheriv('aes-256-gcm', this.receive, frame.subarray(1, 13));
      decipher.setAAD(Buffer.from([frame[0], TO_HELPER]));
      decipher.setAuthTag(frame.subarray(frame.length - 16));
      const plain = Buffer.concat([decipher.update(frame.subarray(13, frame.length - 16)), decipher.final()]);
      const counter = Number(plain.readBigUInt64BE(0));
      if (counter <= this.accepted) return null;
      this.accepted = counter;
      return { e: String.fromCharCode(frame[0]), counter, message: new Uint8Array(plain.subarray(8)) };
    } catch {
      return null;
    }
  }
}
