// What is typed into a terminal that is not attached yet: kept in order and
// handed on once it is, so no key typed while a terminal opens is lost or
// lands in another shell.
//
// The bound is 64 KiB of text: typing as fast as a key's auto-repeat (about
// 30 keys a second, up to 8 bytes a key for arrows with modifiers) fills it
// only after more than four minutes, while a terminal that never attaches
// cannot grow the page's memory without end. A paste that does not fit is
// refused whole: half a pasted command line could run something else.

export const HOLD_LIMIT = 64 * 1024;

const utf8 = new TextEncoder();
const sizeOf = (args) => {
  const text = args?.data ?? args?.text;
  return typeof text === "string" ? utf8.encode(text).length : 0;
};

// An input hold. `put(name, args, onError)` takes one input command ("write"
// with {data}, "paste" with {text} or none) and answers "held", "sent",
// "full" or, after `drop`, "dropped"; `release(send)` sends what is held, in
// order, with `send(name, args, onError)`, and from then on `put` sends at
// once; `drop()` forgets what is held and answers how many bytes that was.
export function inputHold(limit = HOLD_LIMIT) {
  let entries = [];
  let bytes = 0;
  let sink = null;
  let dropped = false;
  return {
    put(name, args, onError) {
      if (sink) {
        sink(name, args, onError);
        return "sent";
      }
      if (dropped) return "dropped";
      const size = sizeOf(args);
      if (bytes + size > limit) return "full";
      const last = entries[entries.length - 1];
      // Keys join the write before them: one command carries a whole burst.
      if (name === "write" && last?.name === "write") last.args = { data: last.args.data + args.data };
      else entries.push({ name, args, onError });
      bytes += size;
      return "held";
    },
    release(send) {
      if (sink || dropped) return;
      sink = send;
      const held = entries;
      entries = [];
      bytes = 0;
      for (const e of held) send(e.name, e.args, e.onError);
    },
    drop() {
      const had = bytes;
      entries = [];
      bytes = 0;
      dropped = sink === null;
      return had;
    },
    get bytes() {
      return bytes;
    },
    // Commands held (a paste of the clipboard holds no bytes).
    get count() {
      return entries.length;
    },
    get released() {
      return sink !== null;
    },
    // Neither released nor dropped: it still takes input to hold.
    get open() {
      return sink === null && !dropped;
    },
  };
}
