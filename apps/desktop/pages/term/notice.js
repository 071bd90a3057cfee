// A short notice over a terminal pane: what went wrong with something the
// person asked for that has no other place to say it (a paste the clipboard
// refused). It goes by itself after a while, or when the next one replaces it.
export const NOTICE_MS = 6000;

export function showNotice(el, words, ms = NOTICE_MS) {
  el.querySelector(":scope > .term-notice")?.remove();
  const strip = el.ownerDocument.createElement("div");
  strip.className = "term-strip term-notice";
  strip.setAttribute("role", "status");
  const text = el.ownerDocument.createElement("span");
  text.className = "term-status";
  text.textContent = words;
  strip.append(text);
  el.append(strip);
  setTimeout(() => strip.remove(), ms);
}
