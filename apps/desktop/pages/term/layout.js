// The terminal page's tab layout: tabs, each holding one pane or a binary
// tree of splits, and every operation on it. Each operation answers a new
// layout and leaves its input alone.
//
//   layout: { tabs: [{ key, tree, focus }], active }
//   tree:   { pane } | { dir: "h" | "v", a, b, ratio? }
//   pane:   a kept session id (whole number), a remote terminal id (text),
//           or PROBE while a new terminal is measured

export const MAX_TABS = 16;
export const MAX_PANES = 24;
export const PROBE = -1;
export const AGENT = "agent";

const REMOTE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const KEY = /^[A-Za-z0-9_-]{1,40}$/;

export const emptyLayout = () => ({ tabs: [], active: "" });
export const isLeaf = (node) => node !== null && typeof node === "object" && "pane" in node;
export const isKeptPane = (pane) => Number.isInteger(pane) && pane !== PROBE;
export const isRemotePane = (pane) => typeof pane === "string" && REMOTE_ID.test(pane);

export function panesOf(node) {
  if (!node) return [];
  if (isLeaf(node)) return [node.pane];
  return [...panesOf(node.a), ...panesOf(node.b)];
}

export const allPanes = (layout) => layout.tabs.flatMap((t) => panesOf(t.tree));
export const frontTab = (layout) => layout.tabs.find((t) => t.key === layout.active) ?? null;
export const tabHolding = (layout, pane) => layout.tabs.find((t) => panesOf(t.tree).includes(pane)) ?? null;

export const roomForTab = (layout) => layout.tabs.length < MAX_TABS && allPanes(layout).length < MAX_PANES;
export const roomForSplit = (layout) => allPanes(layout).length < MAX_PANES;

let keyCounter = 0;
export function newTabKey() {
  keyCounter += 1;
  return `t${Date.now().toString(36)}${keyCounter}`;
}

// `wanted` when it is a fit key that no tab has yet, else a new key.
export function usableKey(layout, wanted) {
  const taken = typeof wanted === "string" && KEY.test(wanted) && !layout.tabs.some((t) => t.key === wanted);
  return taken ? wanted : newTabKey();
}

export function addTab(layout, pane) {
  const key = newTabKey();
  return { tabs: [...layout.tabs, { key, tree: { pane }, focus: pane }], active: key };
}

export function appendTab(layout, tree, wanted, focus) {
  const key = usableKey(layout, wanted);
  return { tabs: [...layout.tabs, { key, tree, focus }], active: layout.active === "" ? key : layout.active };
}

// The tree with the leaf of `at` replaced by what `make` answers for it.
function replaceLeaf(node, at, make) {
  if (isLeaf(node)) return node.pane === at ? make(node) : node;
  const a = replaceLeaf(node.a, at, make);
  const b = a === node.a ? replaceLeaf(node.b, at, make) : node.b;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

function splitIn(layout, at, dir, pane, moveFocus, onlyFirst) {
  let done = false;
  const tabs = layout.tabs.map((tab) => {
    if (done && onlyFirst) return tab;
    if (!panesOf(tab.tree).includes(at)) return tab;
    done = true;
    const tree = replaceLeaf(tab.tree, at, (leaf) => ({ dir, a: leaf, b: { pane } }));
    return { ...tab, tree, focus: moveFocus ? pane : tab.focus };
  });
  return done ? { ...layout, tabs } : null;
}

export const splitPane = (layout, at, dir, pane) => splitIn(layout, at, dir, pane, true, false) ?? layout;
export const splitBeside = (layout, at, dir, pane) => splitIn(layout, at, dir, pane, false, true);

// The node beside the pane's leaf in its split: what remains of that split
// once the pane goes; null when the pane is the whole tree or not in it.
export function siblingOf(node, pane) {
  if (isLeaf(node)) return null;
  if (isLeaf(node.a) && node.a.pane === pane) return node.b;
  if (isLeaf(node.b) && node.b.pane === pane) return node.a;
  return siblingOf(node.a, pane) ?? siblingOf(node.b, pane);
}

// The tree without the pane; null when the pane was the whole tree. The
// removed leaf's sibling takes its parent's place with its own shape.
export function removeFromTree(node, pane) {
  if (isLeaf(node)) return node.pane === pane ? null : node;
  if (isLeaf(node.a) && node.a.pane === pane) return node.b;
  if (isLeaf(node.b) && node.b.pane === pane) return node.a;
  const a = removeFromTree(node.a, pane);
  const b = a === node.a ? removeFromTree(node.b, pane) : node.b;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function removePane(layout, pane) {
  const tabs = [];
  let active = layout.active;
  layout.tabs.forEach((tab, i) => {
    if (!panesOf(tab.tree).includes(pane)) {
      tabs.push(tab);
      return;
    }
    const tree = removeFromTree(tab.tree, pane);
    if (tree) {
      // A closed focused pane leaves the focus to what remains of its own
      // split, never to a pane elsewhere in the tab.
      const focus = tab.focus === pane ? panesOf(siblingOf(tab.tree, pane))[0] : tab.focus;
      tabs.push({ ...tab, tree, focus });
      return;
    }
    if (tab.key === layout.active && layout.active !== AGENT) {
      active = layout.tabs[i + 1]?.key ?? layout.tabs[i - 1]?.key ?? "";
    }
  });
  return { tabs, active };
}

export function focusPane(layout, pane) {
  const tab = tabHolding(layout, pane);
  if (!tab) return layout;
  return { tabs: layout.tabs.map((t) => (t === tab ? { ...t, focus: pane } : t)), active: tab.key };
}

export function cycleTab(layout, step, card) {
  const keys = [...(card ? [AGENT] : []), ...layout.tabs.map((t) => t.key)];
  if (keys.length === 0) return layout;
  const at = Math.max(0, keys.indexOf(layout.active));
  const next = (((at + step) % keys.length) + keys.length) % keys.length;
  return { ...layout, active: keys[next] };
}

export function moveTab(layout, key, gap) {
  const from = layout.tabs.findIndex((t) => t.key === key);
  if (from < 0) return layout;
  const tabs = layout.tabs.filter((t) => t.key !== key);
  const to = Math.min(Math.max(gap > from ? gap - 1 : gap, 0), tabs.length);
  tabs.splice(to, 0, layout.tabs[from]);
  return { tabs, active: key };
}

export function validTree(node) {
  if (node === null || typeof node !== "object") return false;
  if (isLeaf(node)) return Number.isInteger(node.pane) || isRemotePane(node.pane);
  return (node.dir === "h" || node.dir === "v") && validTree(node.a) && validTree(node.b)
    && (node.ratio === undefined || typeof node.ratio === "number");
}

// Keeps only the members of the saved form.
export function cleanTree(node) {
  if (isLeaf(node)) return { pane: node.pane };
  const tree = { dir: node.dir, a: cleanTree(node.a), b: cleanTree(node.b) };
  if (typeof node.ratio === "number") tree.ratio = node.ratio;
  return tree;
}

// The tree with only the panes `keep` takes, splits closing up around the
// others; null when none is left.
export function keepPanes(node, keep) {
  if (isLeaf(node)) return keep(node.pane) ? node : null;
  const a = keepPanes(node.a, keep);
  const b = keepPanes(node.b, keep);
  if (!a) return b;
  if (!b) return a;
  return { ...node, a, b };
}

// The saved layout of a place, made to fit the kept sessions the app lists
// for it now: panes of sessions that are gone leave, sessions no tab names get
// tabs of their own.
export function restoreLayout(saved, shellIds, card) {
  const ids = new Set(shellIds);
  const savedTabs = saved !== null && typeof saved === "object" && Array.isArray(saved.tabs) ? saved.tabs : [];
  let layout = emptyLayout();
  const placed = new Set();
  for (const tab of savedTabs) {
    if (tab === null || typeof tab !== "object" || typeof tab.key !== "string" || !validTree(tab.tree)) continue;
    const tree = keepPanes(cleanTree(tab.tree), (p) => !Number.isInteger(p) || ids.has(p));
    if (!tree) continue;
    const panes = panesOf(tree);
    if (panes.some((p) => placed.has(p))) continue;
    for (const p of panes) placed.add(p);
    const focus = panes.includes(tab.focus) ? tab.focus : panes[0];
    layout = { ...layout, tabs: [...layout.tabs, { key: usableKey(layout, tab.key), tree, focus }] };
  }
  const active = saved !== null && typeof saved === "object" && typeof saved.active === "string" ? saved.active : "";
  for (const id of shellIds) {
    if (placed.has(id)) continue;
    placed.add(id);
    layout = { ...addTab(layout, id), active: layout.active };
  }
  const known = layout.tabs.some((t) => t.key === active) || (card && active === AGENT);
  return { ...layout, active: known ? active : card ? AGENT : (layout.tabs[0]?.key ?? "") };
}

// How many panes a side holds along a split of direction `dir`.
function along(node, dir) {
  if (isLeaf(node) || node.dir !== dir) return 1;
  return along(node.a, dir) + along(node.b, dir);
}

// The share of its split's length that `a` takes.
export function shareOf(split) {
  if (typeof split.ratio === "number") return split.ratio;
  const a = along(split.a, split.dir);
  return a / (a + along(split.b, split.dir));
}

const ADMIN = "Administrator: ";

export function tabTitle(tab, position, titles) {
  const titleOf = (pane) => String(titles.get(pane) ?? "").trim();
  let title = titleOf(tab.focus);
  if (!title) title = panesOf(tab.tree).map(titleOf).find((t) => t) ?? "";
  if (!title) return `shell ${position + 1}`;
  return title.startsWith(ADMIN) ? title.slice(ADMIN.length) : title;
}

// The pane to focus from `from` in the direction (dx, dy), or null. `rects`
// lists { pane, x, y, width, height } in tree order.
export function nearestPane(rects, from, dx, dy) {
  const centre = (r) => [r.x + r.width / 2, r.y + r.height / 2];
  const start = rects.find((r) => r.pane === from);
  if (!start) return null;
  const [cx, cy] = centre(start);
  let best = null;
  let bestScore = Infinity;
  for (const r of rects) {
    if (r.pane === from) continue;
    const [x, y] = centre(r);
    const gx = x - cx;
    const gy = y - cy;
    if (dx !== 0 && !(Math.sign(gx) === Math.sign(dx) && Math.abs(gx) >= 1)) continue;
    if (dy !== 0 && !(Math.sign(gy) === Math.sign(dy) && Math.abs(gy) >= 1)) continue;
    const score = Math.abs(gx) + Math.abs(gy) + 2 * (dx !== 0 ? Math.abs(gy) : Math.abs(gx));
    if (score < bestScore) {
      best = r.pane;
      bestScore = score;
    }
  }
  return best;
}
