// A stand-in for the server's relay of remote terminals, on loopback over
// TLS with a certificate made for the run, playing the helper's end of each
// ticket: it takes the viewer's sealed words, typing, sizes and history
// questions, answers with screen batches, acknowledgements and history, and
// closes sockets with the codes a test asks for. The same server carries the
// stand-in of the server's realtime service (realtime.mjs) at its path.
import { execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebSocketServer } from 'ws';
import { HelperSeal, makeKeys } from './helper_end.mjs';
import { REALTIME_PATH, Realtime } from './realtime.mjs';

export const RELAY_HOST = 'relay.test';

const u32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n >>> 0);
  return b;
};
const nextNumber = (n) => (n >= 4294967295 ? 1 : n + 1);

export const screenBatch = (n, whole, frames) =>
  Buffer.concat([Buffer.from([1]), u32(n), Buffer.from([whole ? 1 : 0]), ...frames.flatMap((f) => [u32(f.length), Buffer.from(f)])]);
export const ackMessage = (epoch, next, again = false) => Buffer.concat([Buffer.from([2]), u32(epoch), u32(next), Buffer.from([again ? 1 : 0])]);
export const historyAnswer = (answer) => Buffer.concat([Buffer.from([3]), Buffer.from(JSON.stringify(answer))]);

function certificate() {
  const dir = mkdtempSync(join(tmpdir(), 'relay-'));
  const key = join(dir, 'key.pem');
  const cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', `/CN=${RELAY_HOST}`, '-addext', `subjectAltName=DNS:${RELAY_HOST}`],
  { stdio: 'ignore' });
  const pems = { key: readFileSync(key), cert: readFileSync(cert) };
  rmSync(dir, { recursive: true });
  return pems;
}

// The helper's end of one ticket.
class Terminal {
  constructor(ticket) {
    const keys = makeKeys();
    this.ticket = ticket;
    this.sealKeys = keys.seal;
    this.seal = new HelperSeal(ticket, keys.helper);
    this.screen = [];
    this.history = [];
    this.epoch = 5;
    this.next = 1;
    this.batch = 0;
    this.heard = [];
    this.typed = '';
    this.sockets = new Set();
    this.channels = new Set();
  }

  send(e, message) {
    for (const ws of this.sockets) if (ws.readyState === ws.OPEN) ws.send(this.seal.seal(e, message));
    for (const channel of this.channels) channel.broadcast(e, message);
  }

  // A batch of `frames` that follows the last one.
  push(frames) {
    this.batch = nextNumber(this.batch);
    this.send('s', screenBatch(this.batch, false, frames));
  }

  // A sealed frame from the relay.
  hear(frame) {
    const opened = this.seal.open(frame);
    if (opened?.e === 'v') this.take(Buffer.from(opened.message));
  }

  // One viewer message, as bytes.
  take(m) {
    if (m[0] === 2) {
      const n = m.readUInt32LE(5);
      const record = { t: 'input', epoch: m.readUInt32LE(1), n, paste: m[9] === 1, text: m.subarray(10).toString() };
      this.heard.push(record);
      if (record.epoch === this.epoch && n === this.next) {
        this.next = nextNumber(n);
        this.typed += record.text;
      }
      this.send('k', ackMessage(this.epoch, this.next));
      return;
    }
    const msg = JSON.parse(m.toString());
    this.heard.push(msg);
    if (msg.t === 'whole') {
      this.batch = nextNumber(this.batch);
      this.send('s', screenBatch(this.batch, true, this.screen));
      this.send('k', ackMessage(this.epoch, this.next));
    } else if (msg.t === 'history') {
      const lines = this.history.slice(-msg.lines);
      this.send('k', historyAnswer({ q: msg.q, lines, more: lines.length < this.history.length }));
    }
  }
}

const socketRecord = (request) => ({
  path: request.url,
  protocols: (request.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim()),
  closed: null,
});

export async function startRelay() {
  const { key, cert } = certificate();
  const spki = createHash('sha256').update(new X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  const server = createServer({ key, cert });
  const wss = new WebSocketServer({
    server,
    // The browser leaves the TCP end to the server; no need to wait for it.
    closeTimeout: 500,
    handleProtocols: (protocols) => (protocols.has('ombrel-relay') ? 'ombrel-relay' : false),
    // A planned refusal turns the socket away before it opens.
    verifyClient: (info, done) => {
      const refuse = typeof relay.plan[0] === 'object' ? relay.plan.shift().refuse : 0;
      if (!refuse) return done(true);
      relay.sockets.push({ ...socketRecord(info.req), refused: refuse });
      done(false, refuse);
    },
  });
  const relay = {
    url: `https://${RELAY_HOST}`,
    realtime: null,
    spki,
    terminals: new Map(),
    // Every socket the viewer opened: { path, protocols, closed: { code, reason } }.
    sockets: [],
    // What to do with the next sockets, one entry each: a close code to
    // close with once open, or { refuse: status } to turn it away with that
    // HTTP status; none accepts.
    plan: [],
    terminal(ticket) {
      if (!this.terminals.has(ticket)) this.terminals.set(ticket, new Terminal(ticket));
      return this.terminals.get(ticket);
    },
    stop: () => new Promise((resolve) => {
      for (const ws of wss.clients) ws.terminate();
      wss.close();
      server.close(() => resolve());
    }),
  };
  relay.realtime = new Realtime((ticket) => relay.terminals.get(ticket));
  wss.on('connection', (ws, request) => {
    const record = socketRecord(request);
    if (request.url.startsWith(REALTIME_PATH)) {
      relay.realtime.connect(ws, request);
      return;
    }
    relay.sockets.push(record);
    ws.on('close', (code, reason) => {
      record.closed = { code, reason: reason.toString() };
    });
    const closeWith = typeof relay.plan[0] === 'number' ? relay.plan.shift() : 0;
    if (closeWith) {
      ws.close(closeWith, 'planned');
      return;
    }
    const ticket = decodeURIComponent(request.url.replace(/^\/t\//, ''));
    const terminal = relay.terminals.get(ticket);
    if (!terminal) {
      ws.close(4002, 'no such ticket');
      return;
    }
    terminal.sockets.add(ws);
    ws.on('close', () => terminal.sockets.delete(ws));
    ws.on('message', (data, binary) => binary && terminal.hear(data));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  relay.port = server.address().port;
  return relay;
}
