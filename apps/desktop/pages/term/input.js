// The keyboard side of a terminal view: key presses, typed and composed text
// and pastes on the view's hidden input element.
import { clipboardKeyAction, encodeKey, historyKeyAction } from "./keys.js";

const PASTE_GAP_MS = 280;

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

// `v` is the view's side: input, preedit, host, mac, mounted(), writable(),
// exited(), modes(), images, write(text), writeKey(bytes), typed(),
// moveHistory(action), placeInput(). Answers the paste step and the key handler.
export function installInput(v) {
  const { input, preedit, host } = v;
  let lastPaste = -Infinity;
  let composing = false;

  // `primary`: paste the PRIMARY selection (a middle click) rather than the
  // clipboard.
  function pasteStep(primary = false) {
    if (!v.writable() || v.exited()) return;
    const t = now();
    if (t - lastPaste < PASTE_GAP_MS) return;
    lastPaste = t;
    v.typed();
    if (primary) host.pastePrimary?.();
    else host.paste();
  }

  function onKey(ev) {
    if (!v.mounted() || ev.isComposing || ev.keyCode === 229) return;
    // A key that ends a composition (a blank after Telex, say) can come
    // before the commit's text is taken; that text goes first.
    writeCommitted();
    if (host.keyFilter?.(ev) === true) return;
    const action = clipboardKeyAction(ev, v.mac);
    if (action) {
      ev.preventDefault();
      if (action === "paste") pasteStep();
      else if (v.writable()) host.copy();
      return;
    }
    if (ev.key === "Escape" && v.images.closeLarge()) {
      ev.preventDefault();
      return;
    }
    if (!v.writable()) return;
    const move = historyKeyAction(ev, v.modes());
    if (move) {
      ev.preventDefault();
      v.moveHistory(move);
      return;
    }
    const bytes = encodeKey(ev, v.modes(), v.mac);
    if (bytes === null) return;
    ev.preventDefault();
    v.writeKey(bytes);
  }

  function hidePreedit() {
    preedit.hidden = true;
    preedit.textContent = "";
  }

  function takeText() {
    const text = input.value;
    input.value = "";
    return text;
  }

  // The element keeps its text while a composition is open: emptying it
  // then cancels the composition in some input methods.
  function onInput(ev) {
    if (!v.mounted() || ev.isComposing) return;
    const text = takeText();
    hidePreedit();
    if (text) v.write(text);
  }

  function onCompositionStart() {
    composing = true;
    preedit.hidden = false;
    v.placeInput();
  }

  function onCompositionUpdate(ev) {
    preedit.textContent = ev.data ?? "";
    v.placeInput();
  }

  // Engines differ in order: Chromium has put the committed text in by the
  // end, WebKit puts it in after the end with an input event of its own. So
  // the text is taken once the engine is done with the commit; an input event
  // that comes first takes it, and this finds nothing. Some engines end a
  // composition and start the next at once (Telex at every key): then the
  // text waits for the end of that one, so it is never taken mid-composition.
  function onCompositionEnd() {
    composing = false;
    hidePreedit();
    setTimeout(() => {
      if (v.mounted()) writeCommitted();
    }, 0);
  }

  function writeCommitted() {
    if (composing) return;
    const text = takeText();
    if (text) v.write(text);
  }

  function onPaste(ev) {
    ev.preventDefault();
    if (!v.writable() || v.exited()) return;
    const text = ev.clipboardData?.getData("text/plain") ?? "";
    if (!text) return;
    v.typed();
    host.paste(text);
  }

  const listeners = [
    ["keydown", onKey],
    ["input", onInput],
    ["compositionstart", onCompositionStart],
    ["compositionupdate", onCompositionUpdate],
    ["compositionend", onCompositionEnd],
    ["paste", onPaste],
  ];
  for (const [name, fn] of listeners) input.addEventListener(name, fn);
  return {
    pasteStep,
    onKey,
    remove() {
      for (const [name, fn] of listeners) input.removeEventListener(name, fn);
    },
  };
}
