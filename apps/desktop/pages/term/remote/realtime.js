// The realtime transport of a remote terminal: a private broadcast channel
// of the server's realtime service, named by the line's topic, through one
// client shared by the whole page. Frames on it are not sealed.
import { RealtimeClient } from "@supabase/realtime-js";
import { EVENT, payloadBytes } from "./messages.js";

const PATH = "realtime/v1";
const FAILURES_TOLERATED = 2;

let shared = null; // { endpoint, client }
let token = null;

// The service's WebSocket endpoint for the server's base address.
function realtimeEndpoint(url) {
  const base = url.endsWith("/") ? url : `${url}/`;
  return new URL(PATH, base).href.replace(/^http/, "ws");
}

// Every new record's token: the client re-authorises its channels with it.
export function useRealtimeToken(next) {
  if (next === token) return;
  token = next;
  if (shared && token !== null) Promise.resolve(shared.client.setAuth()).catch(() => {});
}

function clientFor(address) {
  const endpoint = realtimeEndpoint(address.url);
  if (shared?.endpoint === endpoint) return shared.client;
  shared?.client.disconnect();
  const client = new RealtimeClient(endpoint, { params: { apikey: address.key }, accessToken: async () => token });
  shared = { endpoint, client };
  return client;
}

const asPayload = (message) =>
  message instanceof Uint8Array
    ? message.buffer.slice(message.byteOffset, message.byteOffset + message.byteLength)
    : message;

// `handlers`: joined(), lost(), ended(), screen(bytes), keys(bytes).
export function openRealtime({ address, topic, handlers }) {
  const client = clientFor(address);
  const channel = client.channel(topic, { config: { private: true, broadcast: { self: false, ack: false } } });
  let left = false;
  let joined = false;
  let failures = 0;

  const take = (to) => (message) => {
    if (left) return;
    const bytes = payloadBytes(message?.payload);
    if (bytes) to(bytes);
  };
  channel.on("broadcast", { event: EVENT.screen }, take((bytes) => handlers.screen(bytes)));
  channel.on("broadcast", { event: EVENT.keys }, take((bytes) => handlers.keys(bytes)));
  // The token first, so that the join of a private channel carries it.
  const authorised = Promise.resolve(client.setAuth()).catch(() => {});
  authorised.then(() => !left && channel.subscribe((status) => {
    if (left) return;
    if (status === "SUBSCRIBED") {
      joined = true;
      failures = 0;
      handlers.joined();
      return;
    }
    joined = false;
    handlers.lost();
    if (status === "CLOSED") return;
    failures += 1;
    if (failures > FAILURES_TOLERATED) handlers.ended();
  }));

  return {
    out(message) {
      if (left || !joined) return;
      Promise.resolve(channel.send({ type: "broadcast", event: EVENT.viewer, payload: asPayload(message) })).catch(() => {});
    },
    leave() {
      if (left) return;
      left = true;
      Promise.resolve(client.removeChannel(channel)).catch(() => {});
    },
  };
}
