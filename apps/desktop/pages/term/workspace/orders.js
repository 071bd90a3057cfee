// Orders to the server's page (open a terminal on another computer, close
// one there) and the words the drawer shows while an order waits for its
// answer, given up on after 150,000 ms.
import { computerOf, isUsable, terminalOf } from "./record.js";

export const ORDER_WAIT_MS = 150_000;
export const NO_WORD = "No word came back on that. Look for it in a moment, or try again.";

const errorText = (err) => String(err?.message ?? err);

export const openWords = (kind, computer) => `Opening ${kind === "claude" ? "Claude Code" : "a shell"} on ${computer}…`;

// The order that closes the remote terminal of `pane`, with its words, or
// null: only shells and Claude Code sessions of a usable workspace are
// closed this way.
export function closeOrder(w, pane) {
  if (!isUsable(w)) return null;
  const t = terminalOf(w, pane);
  if (t?.kind !== "shell" && t?.kind !== "claude") return null;
  const name = computerOf(w, t.machine_id)?.name || "the other computer";
  return { order: { what: "close", terminal: pane }, words: `Closing it on ${name}…` };
}

// `show(change)` takes { status } and { pending } (the words, or null).
export function createOrders({ call, show }) {
  let timer = null;
  const end = () => {
    clearTimeout(timer);
    timer = null;
  };
  return {
    send({ order, words }) {
      show({ status: "" });
      return call("kept_order", { order }).then(
        () => {
          end();
          show({ pending: words });
          timer = setTimeout(() => {
            timer = null;
            show({ pending: null, status: NO_WORD });
          }, ORDER_WAIT_MS);
        },
        (err) => {
          end();
          show({ pending: null, status: errorText(err) });
        },
      );
    },
    // "ombrel:order-said": the server's page answered.
    said(payload) {
      end();
      const words = typeof payload?.words === "string" ? payload.words : "";
      show(words ? { pending: null, status: words } : { pending: null });
    },
    stop: end,
  };
}
