// The menu "New terminal on another computer": for each other computer that
// is online and allows remote terminals, new shells and Claude Code sessions
// in its folders, its agents and its leads; and opening such a terminal in a
// tab of the drawer.
import { appendTab, focusPane, roomForTab, tabHolding } from "../layout.js";
import { openTabKey, remoteMenuLabel } from "../texts.js";
import { openWords } from "./orders.js";
import { isUsable } from "./record.js";

export const NO_ROOM = "No room for another tab: close one first.";

const byName = (a, b) => a.localeCompare(b, undefined, { numeric: true });
const byStart = (a, b) => String(a.started_at ?? "").localeCompare(String(b.started_at ?? ""));
const nonBlank = (v) => typeof v === "string" && v.trim() !== "";

function groupOf(w, computer) {
  const terminals = w.terminals.filter((t) => t?.machine_id === computer.id);
  const agents = [];
  const names = new Set();
  const agentTerminals = terminals.filter((t) => t.kind === "agent" && typeof t.name === "string" && t.name !== "");
  for (const t of agentTerminals.sort((a, b) => byName(a.name, b.name) || byStart(a, b))) {
    if (names.has(t.name)) continue;
    names.add(t.name);
    agents.push({ terminal: t.id, name: t.name, title: String(t.title ?? "").trim() || null });
  }
  const leads = terminals
    .filter((t) => t.kind === "claude" && nonBlank(t.lead))
    .sort((a, b) => byName(a.lead.trim(), b.lead.trim()) || byStart(a, b))
    .map((t) => ({ terminal: t.id, lead: t.lead.trim() }));
  const places = [
    { label: "Home folder", repo: null },
    ...w.places.filter((p) => p?.machine_id === computer.id).map((p) => ({ label: String(p.name ?? ""), repo: p.repo ?? null })),
  ];
  return { computer, places, agents, leads };
}

// The menu's groups, [{ id, title, entries }], empty when there is nothing
// to offer. An entry has a `label` and either an `order` with its `words`
// (a new terminal there) or the `terminal` to open here, with a
// `description` for an agent and `lead` set for a lead.
export function remoteMenu(w, layout) {
  if (!isUsable(w)) return [];
  const room = roomForTab(layout);
  const groups = w.computers
    .filter((c) => c && c.id !== w.here && c.online === true && c.remote === true)
    .sort((a, b) => String(a.name).localeCompare(String(b.name)))
    .map((c) => groupOf(w, c))
    .filter((g) => room || g.agents.length > 0 || g.leads.length > 0);
  const several = groups.length > 1;
  return groups.map(({ computer, places, agents, leads }) => {
    const name = String(computer.name);
    const fresh = room
      ? ["shell", "claude"].flatMap((kind) => places.map((p) => ({
        label: remoteMenuLabel({ what: kind === "shell" ? "shell" : "session", place: p.label }, several ? name : null),
        order: { what: "open", machine: computer.id, kind, repo: p.repo },
        words: openWords(kind, name),
      })))
      : [];
    return {
      id: computer.id,
      title: name,
      entries: [
        ...fresh,
        ...agents.map((a) => ({ label: remoteMenuLabel({ what: "agent", card: a.name }), description: a.title, terminal: a.terminal })),
        ...leads.map((l) => ({ label: remoteMenuLabel({ what: "lead", name: l.lead }), terminal: l.terminal, lead: true })),
      ],
    };
  });
}

// A random text of base-36 letters and digits for an opened tab's key.
export function randomKeyText() {
  return Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => (b % 36).toString(36)).join("");
}

// The layout with the workspace terminal in front: in the tab that holds it,
// else in a new opened-tab; { status } when there is no room for that.
export function openInTab(layout, terminal, here, random = randomKeyText()) {
  if (tabHolding(layout, terminal)) return { layout: focusPane(layout, terminal) };
  if (!roomForTab(layout)) return { status: NO_ROOM };
  const added = appendTab(layout, { pane: terminal }, openTabKey(here, random), terminal);
  return { layout: { ...added, active: added.tabs.at(-1).key } };
}
