// The words of the terminal page: what a terminal and a computer are called,
// why a pane ended and what the empty space then says, the keys of tabs
// opened for another computer, the entries of the menu that opens them and
// the notice of a shell whose card went away.

// A session that ends sooner than this after the page opened it "closed as
// soon as it started".
export const QUICK_END_MS = 3000;

const withFolder = (word, folder) => (folder ? `${word} · ${folder}` : word);

export function terminalTitle(entry) {
  if (!entry) return "A terminal";
  if (entry.kind === "agent") return entry.name ? `${entry.name}'s agent` : "Card's agent";
  if (entry.kind === "claude") return withFolder("Claude Code", entry.folder);
  return withFolder("Shell", entry.folder);
}

// { name, status }: status is null when nothing stands in the way.
export function computerStatus(entry) {
  if (!entry) return { name: "Another computer", status: null };
  if (!entry.online) return { name: entry.name, status: `${entry.name} is offline` };
  if (entry.remote === false) return { name: entry.name, status: `Remote terminals are off on ${entry.name}` };
  return { name: entry.name, status: null };
}

// The ended reason of a pane's end record. `elapsed` is the time in ms since
// this page opened the session, or null when it did not open it.
export function endedReason(end, elapsed, closedByPerson) {
  if (closedByPerson) return { why: "closed" };
  if (elapsed !== null && elapsed !== undefined && elapsed < QUICK_END_MS) return { why: "ended" };
  switch (end?.how) {
    case "exit":
      if (end.code === 0 && !end.program) return { why: "closed" };
      return { why: "exited", code: typeof end.code === "number" ? end.code : null, program: end.program === true };
    case "host":
      return { why: "host" };
    case "attach":
      return { why: "attach", words: end.words };
    default:
      return { why: "closed" };
  }
}

const stripped = (words) => String(words ?? "").replace(/^Error:\s*/, "");

function exitedLine(reason) {
  const start = reason.program ? "The terminal ended while a program ran in it" : "The terminal ended";
  return `${start}${reason.code !== null ? ` (exit code ${reason.code})` : ""}.`;
}

// { line, button } of the empty state; line is null when there is none.
export function emptyState(reason) {
  const retry = (line) => ({ line, button: "Try again" });
  switch (reason.why) {
    case "unavailable":
      return retry(String(reason.words ?? ""));
    case "failed":
      return retry(`The terminal did not start: ${stripped(reason.words)}`);
    case "ended":
      return retry("The terminal closed as soon as it started.");
    case "exited":
      return retry(exitedLine(reason));
    case "host":
      return retry("The terminal's host stopped.");
    case "attach":
      return retry(`The terminal could not be shown: ${stripped(reason.words)}`);
    default:
      return { line: null, button: "New terminal" };
  }
}

const alnum = (text, n) => String(text ?? "").replace(/[^A-Za-z0-9]/g, "").slice(0, n);

export function openTabKey(computerId, random) {
  return `open-${alnum(computerId, 8)}-${alnum(random, 12)}`;
}

export const isOpenedHere = (key, computerId) => String(key).startsWith(`open-${alnum(computerId, 8)}-`);

// The label of an entry of the menu for another computer's terminals:
// { what: "shell" | "session", place } | { what: "agent", card } |
// { what: "lead", name }; `computer` is named when the menu lists several.
export function remoteMenuLabel(entry, computer) {
  const on = computer ? ` on ${computer}` : "";
  switch (entry.what) {
    case "shell":
      return `New shell in ${entry.place}${on}`;
    case "session":
      return `New Claude Code session in ${entry.place}${on}`;
    case "agent":
      return `Watch ${entry.card}'s agent`;
    default:
      return `Open ${entry.name}`;
  }
}

export function leftShellNotice({ card, program }) {
  return {
    title: program
      ? `A terminal from ${card} is still running ${program}`
      : `A terminal from ${card} may still be running a command`,
    description: `${card} is finished and its folder is gone.`,
  };
}
