// The merge of the shared workspace into the drawer's layout: the
// workspace's tabs with this computer's terminals shown as their local kept
// sessions, then the local sessions the workspace does not hold yet, placed
// where the person opened them or where the drawer had them.
import {
  appendTab, isKeptPane, isLeaf, keepPanes, panesOf, splitBeside, tabHolding, usableKey, validTree,
} from "../layout.js";
import { isOpenedHere } from "../texts.js";
import { mapTree, matchSessions, sameLayout, workspaceForm } from "./record.js";

// The parent split of `pane`'s leaf in `node` and the leaf's sibling, or null.
function parentOf(node, pane) {
  if (isLeaf(node)) return null;
  for (const [side, other] of [["a", "b"], ["b", "a"]]) {
    if (isLeaf(node[side]) && node[side].pane === pane) return { dir: node.dir, sibling: node[other] };
  }
  return parentOf(node.a, pane) ?? parentOf(node.b, pane);
}

// The focus of a tab of the old layout carried into a new tree, or null.
function carriedFocus(old, tree) {
  if (!old) return null;
  const now = panesOf(tree);
  if (now.includes(old.focus)) return old.focus;
  const before = panesOf(old.tree);
  const at = before.indexOf(old.focus);
  if (at < 0 || before.length !== now.length) return null;
  return before.every((p, i) => i === at || p === now[i]) ? now[at] : null;
}

// `layout` with a tab inserted at `index` (the end when out of range).
function insertTab(layout, tab, index) {
  const tabs = [...layout.tabs];
  tabs.splice(index < 0 || index > tabs.length ? tabs.length : index, 0, tab);
  return { ...layout, tabs };
}

// Where a copy of L's tab at `at` goes in `layout`: after the nearest earlier
// tab of L that the layout has, else before the nearest later one, else last.
function placeFor(layout, old, at) {
  const index = (key) => layout.tabs.findIndex((t) => t.key === key);
  for (let i = at - 1; i >= 0; i -= 1) if (index(old.tabs[i].key) >= 0) return index(old.tabs[i].key) + 1;
  for (let i = at + 1; i < old.tabs.length; i += 1) if (index(old.tabs[i].key) >= 0) return index(old.tabs[i].key);
  return -1;
}

// Input:
//   workspace  the current workspace (live; its layout perhaps the last write)
//   sessions   the local kept sessions [{ id, started }], in order
//   layout     the drawer's layout now
//   intents    Map id -> { kind: "tab" } | { kind: "split", at, dir }
//   carried    { layout, computers }: the drawer's own tabs offered once per
//              computer, and the computers they have been carried to
// Output: { layout, write (a workspace form or null), waiting, carried (the
// carrying is done), forget (ids whose intents are done with) }.
export function mergeWorkspace({ workspace: w, sessions, layout: old, intents, carried }) {
  const local = new Set(sessions.map((s) => s.id));
  const matched = matchSessions(w, sessions);
  const localOf = new Map([...matched].map(([id, t]) => [t.id, id]));
  const here = new Set(w.terminals.filter((t) => t?.machine_id === w.here).map((t) => t.id));
  const mapPane = (p) => {
    if (typeof p !== "string") return null;
    if (localOf.has(p)) return localOf.get(p);
    return here.has(p) ? null : p;
  };

  let layout = { tabs: [], active: old.active };
  const stands = (p) => layout.tabs.some((t) => panesOf(t.tree).includes(p));

  // The workspace's tabs; a pane it names twice stands only once.
  for (const tab of w.layout.tabs) {
    if (!tab || typeof tab !== "object" || !validTree(tab.tree)) continue;
    const taken = new Set();
    const tree = mapTree(tab.tree, (p) => {
      const to = mapPane(p);
      if (to === null || taken.has(to) || stands(to)) return null;
      taken.add(to);
      return to;
    });
    if (!tree) continue;
    layout = { ...layout, tabs: [...layout.tabs, { key: usableKey(layout, tab.key), tree, focus: panesOf(tree)[0] }] };
  }

  // Local sessions the workspace does not hold yet.
  const spare = (p) => isKeptPane(p) && local.has(p) && !stands(p);
  for (const { id } of sessions) {
    if (stands(id)) continue;
    const intent = intents.get(id);
    if (intent?.kind === "split" && stands(intent.at)) {
      layout = splitBeside(layout, intent.at, intent.dir, id);
      continue;
    }
    const mine = tabHolding(old, id);
    if (mine) {
      if (!layout.tabs.some((t) => t.key === mine.key)) {
        const tree = keepPanes(mine.tree, spare);
        if (!tree) continue;
        const panes = panesOf(tree);
        const tab = { key: usableKey(layout, mine.key), tree, focus: panes.includes(mine.focus) ? mine.focus : panes[0] };
        layout = insertTab(layout, tab, placeFor(layout, old, old.tabs.indexOf(mine)));
        continue;
      }
      const parent = parentOf(mine.tree, id);
      const beside = parent && panesOf(parent.sibling).find(stands);
      if (beside !== undefined && beside !== null) {
        layout = splitBeside(layout, beside, parent.dir, id);
        continue;
      }
    } else if (intent) {
      layout = appendTab(layout, { pane: id }, null, id);
    }
  }

  // The drawer's own earlier tabs, once per computer.
  const carrying = carried.layout !== null && !carried.computers.includes(w.here);
  if (carrying) {
    for (const tab of carried.layout.tabs) {
      const tree = keepPanes(tab.tree, spare);
      if (!tree) continue;
      const panes = panesOf(tree);
      layout = appendTab(layout, tree, tab.key, panes.includes(tab.focus) ? tab.focus : panes[0]);
    }
  }
  for (const { id } of sessions) if (!stands(id)) layout = appendTab(layout, { pane: id }, null, id);

  // Focus, and the front tab.
  const oldTab = (key) => old.tabs.find((t) => t.key === key) ?? null;
  layout = {
    ...layout,
    tabs: layout.tabs.map((t) => {
      const focus = carriedFocus(oldTab(t.key), t.tree) ?? (panesOf(t.tree).includes(t.focus) ? t.focus : panesOf(t.tree)[0]);
      return { ...t, focus };
    }),
  };
  const opened = layout.tabs.find((t) => !oldTab(t.key) && isOpenedHere(t.key, w.here));
  if (opened) layout = { ...layout, active: opened.key };
  if (!layout.tabs.some((t) => t.key === layout.active)) {
    const at = Math.max(0, old.tabs.findIndex((t) => t.key === old.active));
    layout = { ...layout, active: layout.tabs[Math.min(at, layout.tabs.length - 1)]?.key ?? "" };
  }

  const form = workspaceForm(layout, matched);
  const write = sameLayout(form.layout, w.layout) ? null : form.layout;
  const written = new Set(form.layout.tabs.flatMap((t) => panesOf(t.tree)));
  const done = carried.layout !== null && !form.cut && carried.layout.tabs
    .flatMap((t) => panesOf(t.tree))
    .filter((p) => isKeptPane(p) && local.has(p))
    .every((p) => matched.has(p) && written.has(matched.get(p).id));

  const inWorkspace = new Set(w.layout.tabs.flatMap((t) => (validTree(t?.tree) ? panesOf(t.tree) : [])));
  const heldThere = (id) => w.terminals.some((t) => t?.machine_id === w.here && String(t.keeper_id) === String(id) && inWorkspace.has(t.id));
  const forget = [...intents.keys()].filter((id) => !local.has(id) || heldThere(id));

  return { layout, write, waiting: form.waiting.length > 0, carried: done, forget };
}
