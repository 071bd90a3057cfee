// The shared workspace as the drawer reads it: which records are workspaces,
// which workspace terminal a local kept session is, and the workspace form
// of the drawer's layout that the drawer writes back.
//
//   workspace: { version, layout: { tabs: [{ key, tree }] }, terminals,
//                computers, here, places?, live? }
//   terminal:  { id, machine_id, keeper_id, started_at, kind, name, lead,
//                title, folder }
import { MAX_PANES, MAX_TABS, isKeptPane, isLeaf, panesOf } from "../layout.js";

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

export function isWorkspace(w) {
  return isObject(w) && typeof w.version === "number" && isObject(w.layout) && Array.isArray(w.layout.tabs)
    && Array.isArray(w.terminals) && Array.isArray(w.computers) && typeof w.here === "string" && w.here !== "";
}

export const isLive = (w) => isWorkspace(w) && w.live === true;

// Live and with places: the menu and closing remote terminals need both.
export const isUsable = (w) => isLive(w) && Array.isArray(w.places);

export const terminalOf = (w, id) => w?.terminals.find((t) => isObject(t) && t.id === id) ?? null;
export const computerOf = (w, id) => w?.computers.find((c) => isObject(c) && c.id === id) ?? null;

const startSeconds = (t) => Math.round(Date.parse(t.started_at) / 1000);
const laterStart = (a, b) => String(a.started_at ?? "").localeCompare(String(b.started_at ?? ""));
const sameKeeper = (t, id) => t.keeper_id !== null && t.keeper_id !== undefined && String(t.keeper_id) === String(id);

// The workspace terminal of each local session ({ id, started }, started in
// whole seconds or null): on this computer, of its keeper id and, when the
// start is known, started that second; the latest start among several.
export function matchSessions(w, sessions) {
  const matched = new Map();
  for (const { id, started } of sessions) {
    let best = null;
    for (const t of w.terminals) {
      if (!isObject(t) || t.machine_id !== w.here || !sameKeeper(t, id)) continue;
      if (started !== null && started !== undefined && startSeconds(t) !== started) continue;
      if (best === null || laterStart(t, best) > 0) best = t;
    }
    if (best) matched.set(id, best);
  }
  return matched;
}

// The tree with each pane replaced by `map(pane)`; panes it maps to null
// leave, splits closing up around them; null when none is left.
export function mapTree(node, map) {
  if (isLeaf(node)) {
    const pane = map(node.pane);
    return pane === null ? null : { pane };
  }
  const a = mapTree(node.a, map);
  const b = mapTree(node.b, map);
  if (!a) return b;
  if (!b) return a;
  return { ...node, a, b };
}

// The workspace form of a layout: kept panes become their matched workspace
// terminals (unmatched ones leave), within the tab and pane limits.
// `waiting` lists the kept sessions of the layout without a match; `cut`
// says a tab was left out for the limits.
export function workspaceForm(layout, matched) {
  const tabs = [];
  const waiting = [];
  let panes = 0;
  let cut = false;
  for (const tab of layout.tabs) {
    const tree = mapTree(tab.tree, (p) => {
      if (!isKeptPane(p)) return typeof p === "string" ? p : null;
      const t = matched.get(p);
      if (!t) waiting.push(p);
      return t ? t.id : null;
    });
    if (!tree) continue;
    const n = panesOf(tree).length;
    if (tabs.length >= MAX_TABS || panes + n > MAX_PANES) {
      cut = true;
      continue;
    }
    panes += n;
    tabs.push({ key: tab.key, tree });
  }
  return { layout: { tabs }, waiting, cut };
}

function reducedTree(node) {
  if (!isObject(node)) return null;
  if (isLeaf(node)) return { pane: node.pane };
  return { dir: node.dir, a: reducedTree(node.a), b: reducedTree(node.b), ratio: node.ratio ?? null };
}

const reduced = (layout) => JSON.stringify(
  (Array.isArray(layout?.tabs) ? layout.tabs : []).map((t) => ({ key: t?.key, tree: reducedTree(t?.tree) })),
);

// Whether two layouts show the same tabs, focus and order of other members
// aside.
export const sameLayout = (a, b) => reduced(a) === reduced(b);
