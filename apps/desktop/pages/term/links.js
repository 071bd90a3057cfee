// Looking up and opening the links a terminal shows, and the copy events of
// a view's container.
import { callApp } from "../lib/bridge.js";

// The link record at a cell, or null; a failed lookup counts as no link.
export async function askTerminalLink(command, args) {
  try {
    const answer = await callApp(command, args);
    return answer !== null && typeof answer === "object" && typeof answer.url === "string" ? answer : null;
  } catch {
    return null;
  }
}

const OPENABLE = /^(https?|mailto|ombrel|ombrel-dev):/i;

// Asks the app to open a link of a web, mail or Ombrel scheme; the app
// decides where it opens. Anything else is left alone.
export function openTerminalLink(text) {
  if (typeof text !== "string" || !OPENABLE.test(text.trim())) return;
  callApp("term_open_link", { url: text }).catch(() => {});
}

// While the view has a selection, the web view's copy becomes the host's.
export function watchCopyEvents(container, hasSelection, copy) {
  const before = (ev) => {
    if (hasSelection()) ev.preventDefault();
  };
  const onCopy = (ev) => {
    if (!hasSelection()) return;
    ev.preventDefault();
    copy();
  };
  container.addEventListener("beforecopy", before);
  container.addEventListener("copy", onCopy);
  return () => {
    container.removeEventListener("beforecopy", before);
    container.removeEventListener("copy", onCopy);
  };
}
