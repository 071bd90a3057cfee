// A stand-in for the server's realtime service, as far as remote terminals
// use it: the channel protocol's JSON pushes and replies (join, leave,
// heartbeat, access token), and user broadcasts in their binary form, both
// ways. A channel "ombrel-term:TICKET" is bound to that ticket's terminal.
export const REALTIME_PATH = '/realtime/v1/websocket';
const TOPIC = /^realtime:ombrel-term:(.*)$/;
const PUSH = 3;
const BROADCAST = 4;
const BINARY = 0;
const JSON_ENCODING = 1;

// A broadcast of event `e` on `topic` to the client, in the binary form.
function broadcastFrame(topic, e, payload) {
  const head = Buffer.from([BROADCAST, Buffer.byteLength(topic), e.length, 0, BINARY]);
  return Buffer.concat([head, Buffer.from(topic), Buffer.from(e), Buffer.from(payload)]);
}

// { topic, event, payload } of a client's broadcast push, the payload as
// bytes (a JSON payload as its text).
function readPush(data) {
  if (data[0] !== PUSH) return null;
  const [joinRef, ref, topic, event, meta, encoding] = data.subarray(1, 7);
  let at = 7 + joinRef + ref;
  const text = (n) => data.subarray(at, (at += n)).toString();
  const t = text(topic);
  const e = text(event);
  text(meta);
  const payload = data.subarray(at);
  return { topic: t, event: e, json: encoding === JSON_ENCODING, payload };
}

export class Realtime {
  constructor(terminalOf) {
    this.terminalOf = terminalOf;
    // Every client: { params, joins: [join payloads], tokens: [access tokens] }.
    this.clients = [];
    // Answers to the next joins: "ok" or "error"; none answers ok.
    this.plan = [];
    this.channels = new Map(); // topic → { ws, joinRef, terminal }
  }

  connect(ws, request) {
    const client = { params: Object.fromEntries(new URL(request.url, 'https://x').searchParams), joins: [], tokens: [] };
    this.clients.push(client);
    const reply = (joinRef, ref, topic, status, response = {}) =>
      ws.send(JSON.stringify([joinRef, ref, topic, 'phx_reply', { status, response }]));
    ws.on('message', (data, binary) => {
      if (binary) {
        const push = readPush(data);
        const channel = push && this.channels.get(push.topic);
        if (channel && push.event === 'v') channel.terminal.take(Buffer.from(push.payload));
        return;
      }
      const [joinRef, ref, topic, event, payload] = JSON.parse(data.toString());
      if (event === 'heartbeat') return reply(null, ref, topic, 'ok');
      if (event === 'access_token') return client.tokens.push(payload.access_token);
      if (event === 'phx_leave') {
        this.unbind(topic);
        return reply(joinRef, ref, topic, 'ok');
      }
      if (event !== 'phx_join') return;
      client.joins.push({ topic, payload });
      const terminal = this.terminalOf(TOPIC.exec(topic)?.[1]);
      if ((this.plan.shift() ?? 'ok') !== 'ok' || !terminal) {
        return reply(joinRef, ref, topic, 'error', { reason: 'not allowed' });
      }
      this.unbind(topic);
      const channel = {
        ws, joinRef, topic, terminal,
        broadcast: (e, message) => ws.readyState === ws.OPEN && ws.send(broadcastFrame(topic, e, message)),
      };
      this.channels.set(topic, channel);
      terminal.channels.add(channel);
      reply(joinRef, ref, topic, 'ok');
    });
    ws.on('close', () => {
      for (const [topic, channel] of this.channels) if (channel.ws === ws) this.unbind(topic);
    });
  }

  unbind(topic) {
    const channel = this.channels.get(topic);
    if (!channel) return;
    channel.terminal.channels.delete(channel);
    this.channels.delete(topic);
  }

  // Ends a channel from the service's side: "phx_close" or "phx_error".
  end(topic, event) {
    const channel = this.channels.get(topic);
    if (!channel) return;
    this.unbind(topic);
    channel.ws.send(JSON.stringify([channel.joinRef, null, topic, event, {}]));
  }
}
