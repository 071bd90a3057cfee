// The relay transport of a remote terminal: a WebSocket to the server's
// relay addressed by the ticket and admitted by a pass, carrying frames
// sealed end to end. A dropped socket is tried again twice, 1 s and then
// 3 s later, each time with a fresh pass; the relay's close codes 4001 and
// 4002 end the link at once.
import { EVENT, messageBytes } from "./messages.js";

const RELAY_PROTOCOL = "ombrel-relay";
const PASS_PROTOCOL = "ombrel-pass.";
const FINAL_CODES = new Set([4001, 4002]);
const TRIES = 3;
const WAITS = [1_000, 3_000];

const relayAddress = (relay, ticket) =>
  `${relay.url.replace(/^https:/, "wss:")}/t/${encodeURIComponent(ticket)}`;

// `newPass()` answers a promise of a new relay address or null; `handlers`:
// joined(), lost(), ended(), screen(bytes), keys(bytes).
export function openRelay({ ticket, relay, seal, newPass, handlers }) {
  let stopped = false;
  let current = null;
  let failures = 0;
  let wait = null;

  const live = (ws) => !stopped && ws === current;

  function stop() {
    stopped = true;
    clearTimeout(wait);
    wait = null;
    try {
      current?.close(1000, "left");
    } catch {
      // Closing a socket that never opened may throw; it is gone either way.
    }
  }

  function end() {
    stop();
    handlers.ended();
  }

  function connect(address) {
    const ws = new WebSocket(relayAddress(address, ticket), [RELAY_PROTOCOL, PASS_PROTOCOL + address.pass]);
    ws.binaryType = "arraybuffer";
    current = ws;
    let closed = false;
    ws.onopen = () => {
      if (!live(ws)) return;
      failures = 0;
      handlers.joined();
    };
    ws.onmessage = (ev) => {
      if (!live(ws) || typeof ev.data === "string") return;
      seal.open(new Uint8Array(ev.data)).then((opened) => {
        if (!opened || !live(ws)) return;
        if (opened.e === EVENT.screen) handlers.screen(opened.message);
        else handlers.keys(opened.message);
      });
    };
    const onEnd = (code) => {
      if (closed || !live(ws)) return;
      closed = true;
      if (FINAL_CODES.has(code)) {
        end();
        return;
      }
      handlers.lost();
      failures += 1;
      if (failures >= TRIES) {
        end();
        return;
      }
      wait = setTimeout(() => {
        wait = null;
        Promise.resolve(newPass()).then(
          (next) => {
            if (stopped) return;
            if (next) connect(next);
            else end();
          },
          () => {
            if (!stopped) end();
          },
        );
      }, WAITS[failures - 1]);
    };
    ws.onclose = (ev) => onEnd(ev.code);
    ws.onerror = () => onEnd(null);
  }

  connect(relay);
  return {
    out(message) {
      const ws = current;
      if (stopped || !ws || ws.readyState !== WebSocket.OPEN) return;
      seal.seal(EVENT.viewer, messageBytes(message)).then(
        (frame) => {
          if (!live(ws) || ws.readyState !== WebSocket.OPEN) return;
          try {
            ws.send(frame);
          } catch {
            // A socket closing under the send; the close handler follows.
          }
        },
        () => {},
      );
    },
    leave: stop,
  };
}
