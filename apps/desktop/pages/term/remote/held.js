// What the person typed into a watched agent terminal while asking to step
// in, held by the terminal's key until the server's page lets the viewer
// type, for at most 150 s. One store serves the whole drawer, so the held
// text follows the terminal from pane to pane.
const HELD_MS = 150_000;

export class HeldTyping {
  constructor() {
    this.entries = new Map();
  }

  live(key, now) {
    const entry = this.entries.get(key);
    if (!entry) return null;
    if (now - entry.at >= HELD_MS) {
      this.entries.delete(key);
      return null;
    }
    return entry;
  }

  // "held" when text was held already (it is appended), else "ask".
  type(key, text, now, from) {
    const entry = this.live(key, now);
    if (entry) {
      entry.text += text;
      return "held";
    }
    this.entries.set(key, { text, at: now, from: from ?? "" });
    return "ask";
  }

  has(key, now) {
    return this.live(key, now) !== null;
  }

  take(key, now) {
    const entry = this.live(key, now);
    this.entries.delete(key);
    return entry ? entry.text : null;
  }

  giveBack(key, text, now) {
    const entry = this.live(key, now);
    this.entries.set(key, { text: text + (entry?.text ?? ""), at: entry ? entry.at : now, from: entry ? entry.from : "" });
  }

  drop(key) {
    this.entries.delete(key);
  }

  // Whether an entry held from another pane was removed.
  watchedBy(key, pane) {
    const entry = this.entries.get(key);
    if (!entry || entry.from === "" || entry.from === pane) return false;
    this.entries.delete(key);
    return true;
  }
}

// The key of a workspace terminal whose typing can be held: an agent's
// terminal that has a name, by its computer and name; else null.
export const heldKey = (terminal) =>
  terminal?.kind === "agent" && terminal.name ? `${terminal.machine_id} ${terminal.name}` : null;

// The stepping-in props of a remote view for the pane `pane` with key
// `key`, made on the drawer's one store. `ask(what)` asks the server's page
// for this pane; `redraw()` draws the drawer again, since `stepping` is read
// at each draw.
export function steppingProps({ held, key, pane, ask, redraw, now = Date.now }) {
  return {
    stepping: held.has(key, now()),
    step(text) {
      if (held.type(key, text, now(), pane) !== "ask") return;
      ask("step_in");
      redraw();
      setTimeout(redraw, HELD_MS + 50);
    },
    takeHeld() {
      const text = held.take(key, now());
      if (text !== null) redraw();
      return text;
    },
    giveBack(text) {
      held.giveBack(key, text, now());
      redraw();
    },
    watched() {
      if (held.watchedBy(key, pane)) redraw();
    },
    stepRefused() {
      held.drop(key);
      redraw();
    },
  };
}
