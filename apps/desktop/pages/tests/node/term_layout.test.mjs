import { test } from "node:test";
import assert from "node:assert/strict";
import {
  MAX_PANES, MAX_TABS, addTab, allPanes, appendTab, cycleTab, emptyLayout, focusPane, frontTab, moveTab, nearestPane, newTabKey,
  panesOf, removePane, restoreLayout, roomForSplit, roomForTab, shareOf, splitBeside, splitPane, tabTitle,
} from "../../term/layout.js";

const leaf = (pane) => ({ pane });
const tab = (key, tree, focus) => ({ key, tree, focus: focus ?? panesOf(tree)[0] });
const L = (tabs, active) => ({ tabs, active });
const H = (a, b, ratio) => ({ dir: "h", a, b, ...(ratio === undefined ? {} : { ratio }) });
const V = (a, b) => ({ dir: "v", a, b });
const R1 = "0a1b2c3d-0000-4000-8000-00000000abcd";

test("new tab keys are t, the time in base 36 and a counter raised for each", (t) => {
  t.mock.method(Date, "now", () => 1_700_000_000_000);
  const stamp = `t${(1_700_000_000_000).toString(36)}`;
  const [a, b] = [newTabKey(), newTabKey()];
  assert.ok(a.startsWith(stamp) && b.startsWith(stamp));
  assert.equal(Number(b.slice(stamp.length)), Number(a.slice(stamp.length)) + 1);
});

test("tab operations", () => {
  const one = L([tab("a", leaf(1))], "a");
  const cases = [
    ["addTab makes the new tab active", () => addTab(one, 2), (l) => {
      assert.equal(l.tabs.length, 2);
      assert.equal(l.active, l.tabs[1].key);
      assert.deepEqual(l.tabs[1].tree, leaf(2));
      assert.equal(l.tabs[1].focus, 2);
    }],
    ["appendTab keeps an active tab and takes an allowed key", () => appendTab(one, leaf(2), "w-1", 2),
      (l) => assert.deepEqual(l, L([tab("a", leaf(1)), tab("w-1", leaf(2))], "a"))],
    ["appendTab makes a new key for a taken or bad key", () => appendTab(appendTab(one, leaf(2), "a", 2), leaf(3), "bad key", 3),
      (l) => { assert.notEqual(l.tabs[1].key, "a"); assert.notEqual(l.tabs[2].key, "bad key"); }],
    ["appendTab into an empty layout makes it active", () => appendTab(emptyLayout(), leaf(5), "k", 5),
      (l) => assert.equal(l.active, "k")],
    ["splitPane moves the focus to the new pane", () => splitPane(one, 1, "h", 2),
      (l) => assert.deepEqual(l, L([tab("a", H(leaf(1), leaf(2)), 2)], "a"))],
    ["splitPane of a pane no tab holds changes nothing", () => splitPane(one, 9, "h", 2), (l) => assert.deepEqual(l, one)],
    ["splitBeside keeps the focus", () => splitBeside(one, 1, "v", 2),
      (l) => assert.deepEqual(l, L([tab("a", V(leaf(1), leaf(2)), 1)], "a"))],
    ["splitBeside of a pane no tab holds is none", () => splitBeside(one, 9, "v", 2), (l) => assert.equal(l, null)],
    ["focusPane activates the pane's tab", () => focusPane(L([tab("a", leaf(1)), tab("b", H(leaf(2), leaf(3)))], "a"), 3),
      (l) => assert.deepEqual(l, L([tab("a", leaf(1)), tab("b", H(leaf(2), leaf(3)), 3)], "b"))],
    ["focusPane of an unknown pane changes nothing", () => focusPane(one, 7), (l) => assert.deepEqual(l, one)],
  ];
  for (const [name, run, check] of cases) {
    const before = JSON.stringify(one);
    check(run());
    assert.equal(JSON.stringify(one), before, `${name} left its input alone`);
  }
});

test("removePane", () => {
  const cases = [
    ["the focused pane of a split gives the focus to the first that remains",
      L([tab("a", H(leaf(1), V(leaf(2), leaf(3))), 1)], "a"), 1, L([tab("a", V(leaf(2), leaf(3)), 2)], "a")],
    ["the sibling keeps its own shape and ratio, the parent's ratio goes",
      L([tab("a", H(leaf(1), H(leaf(2), leaf(3), 0.3), 0.6), 2)], "a"), 1, L([tab("a", H(leaf(2), leaf(3), 0.3), 2)], "a")],
    ["a pane deep in the tree", L([tab("a", H(leaf(1), V(leaf(2), leaf(3))), 1)], "a"), 3,
      L([tab("a", H(leaf(1), leaf(2)), 1)], "a")],
    ["a focused pane deep in the tree leaves the focus to its own sibling, not the tab's first pane",
      L([tab("a", H(leaf(1), H(leaf(2), leaf(3))), 3)], "a"), 3, L([tab("a", H(leaf(1), leaf(2)), 2)], "a")],
    ["a focused first half leaves it to the first pane of the split beside it",
      L([tab("a", V(leaf(1), H(leaf(2), V(leaf(3), leaf(4)))), 2)], "a"), 2,
      L([tab("a", V(leaf(1), V(leaf(3), leaf(4))), 3)], "a")],
    ["the last pane of the active tab activates the next tab",
      L([tab("a", leaf(1)), tab("b", leaf(2)), tab("c", leaf(3))], "b"), 2, L([tab("a", leaf(1)), tab("c", leaf(3))], "c")],
    ["the last pane of the active last tab activates the one before",
      L([tab("a", leaf(1)), tab("b", leaf(2))], "b"), 2, L([tab("a", leaf(1))], "a")],
    ["the only tab leaves no active tab", L([tab("a", leaf(1))], "a"), 1, L([], "")],
    ["an inactive tab's pane keeps the active one", L([tab("a", leaf(1)), tab("b", leaf(2))], "b"), 1, L([tab("b", leaf(2))], "b")],
    ["an active agent stays", L([tab("a", leaf(1))], "agent"), 1, L([], "agent")],
    ["a pane no tab holds", L([tab("a", leaf(1))], "a"), 5, L([tab("a", leaf(1))], "a")],
  ];
  for (const [name, layout, pane, want] of cases) assert.deepEqual(removePane(layout, pane), want, name);
});

// Split twice, then close twice from the focused pane: the first shell stays.
test("closing the focused pane twice after two splits leaves the pane that was split first", () => {
  let layout = L([tab("a", leaf(1))], "a");
  layout = splitPane(layout, 1, "h", 2);
  layout = splitPane(layout, frontTab(layout).focus, "v", 3);
  const closed = [];
  for (let i = 0; i < 2; i += 1) {
    const { focus } = frontTab(layout);
    closed.push(focus);
    layout = removePane(layout, focus);
  }
  assert.deepEqual(closed, [3, 2]);
  assert.deepEqual(layout, L([tab("a", leaf(1), 1)], "a"));
});

test("cycleTab and moveTab", () => {
  const three = L([tab("a", leaf(1)), tab("b", leaf(2)), tab("c", leaf(3))], "c");
  const cases = [
    ["forward from the last comes to the first", cycleTab(three, 1, false).active, "a"],
    ["in card mode forward from the last comes to the agent", cycleTab(three, 1, true).active, "agent"],
    ["in card mode back from the agent comes to the last", cycleTab({ ...three, active: "agent" }, -1, true).active, "c"],
    ["an unknown active counts as the first", cycleTab({ ...three, active: "x" }, 1, false).active, "b"],
    ["an empty list changes nothing", JSON.stringify(cycleTab(emptyLayout(), 1, false)), JSON.stringify(emptyLayout())],
    ["moving the first to the end", moveTab(three, "a", 3).tabs.map((t) => t.key).join(""), "bca"],
    ["moving the last to the front", moveTab(three, "c", 0).tabs.map((t) => t.key).join(""), "cab"],
    ["moving the first between b and c", moveTab(three, "a", 2).tabs.map((t) => t.key).join(""), "bac"],
    ["a moved tab becomes active", moveTab(three, "a", 2).active, "a"],
    ["an unknown key moves nothing", JSON.stringify(moveTab(three, "x", 0)), JSON.stringify(three)],
  ];
  for (const [name, got, want] of cases) assert.equal(got, want, name);
});

test("limits", () => {
  let layout = emptyLayout();
  for (let i = 1; i <= MAX_TABS; i += 1) layout = addTab(layout, i);
  assert.equal(roomForTab(layout), false, "16 tabs");
  assert.equal(roomForSplit(layout), true, "16 panes");
  let wide = L([tab("a", leaf(1))], "a");
  for (let i = 2; i <= MAX_PANES; i += 1) wide = splitPane(wide, i - 1, "h", i);
  assert.equal(allPanes(wide).length, 24);
  assert.equal(roomForTab(wide), false, "24 panes, one tab");
  assert.equal(roomForSplit(wide), false, "24 panes");
  assert.equal(roomForSplit(removePane(wide, 3)), true, "23 panes");
});

test("the share rule gives three equal columns after two splits to the right", () => {
  const l = splitPane(splitPane(L([tab("a", leaf(1))], "a"), 1, "h", 2), 2, "h", 3);
  const root = l.tabs[0].tree;
  assert.equal(shareOf(root), 1 / 3);
  assert.equal(shareOf(root.b), 1 / 2);
  assert.equal(shareOf({ ...root, ratio: 0.7 }), 0.7);
  assert.equal(shareOf(H(V(leaf(1), leaf(2)), leaf(3))), 1 / 2, "a split of the other direction counts one");
});

test("restoreLayout", () => {
  const cases = [
    ["not an object gives the shells' tabs", "x", [4, 5], false, (l) => {
      assert.deepEqual(l.tabs.map((t) => t.tree), [leaf(4), leaf(5)]);
      assert.equal(l.active, l.tabs[0].key);
    }],
    ["a gone session's pane is dropped, its sibling takes its place",
      { tabs: [tab("a", H(leaf(1), leaf(2), 0.4), 1)], active: "a" }, [2], false,
      (l) => assert.deepEqual(l, L([tab("a", leaf(2), 2)], "a"))],
    ["a tab whose panes are all gone is dropped", { tabs: [tab("a", leaf(1)), tab("b", leaf(2))], active: "b" }, [1], false,
      (l) => assert.deepEqual(l, L([tab("a", leaf(1))], "a"))],
    ["a session no tab names gets a tab at the end, active unchanged", { tabs: [tab("a", leaf(1))], active: "a" }, [1, 7], false,
      (l) => { assert.equal(l.tabs.length, 2); assert.deepEqual(l.tabs[1].tree, leaf(7)); assert.equal(l.active, "a"); }],
    ["an active naming no tab falls back to the first", { tabs: [tab("a", leaf(1))], active: "zz" }, [1], false,
      (l) => assert.equal(l.active, "a")],
    ["in card mode it falls back to the agent", { tabs: [tab("a", leaf(1))], active: "zz" }, [1], true,
      (l) => assert.equal(l.active, "agent")],
    ["in card mode the agent stays active", { tabs: [tab("a", leaf(1))], active: "agent" }, [1], true,
      (l) => assert.equal(l.active, "agent")],
    ["a tab holding a pane an earlier tab holds is dropped whole",
      { tabs: [tab("a", leaf(1)), tab("b", H(leaf(1), leaf(2)))], active: "a" }, [1, 2], false,
      (l) => { assert.deepEqual(l.tabs.map((t) => t.key).slice(0, 1), ["a"]); assert.deepEqual(l.tabs[1].tree, leaf(2)); }],
    ["invalid trees and keys are skipped",
      { tabs: [{ key: 3, tree: leaf(1) }, { key: "b", tree: { dir: "x", a: leaf(1), b: leaf(2) } }, { key: "c", tree: H(leaf(1), leaf(2), "half") }, tab("d", leaf(2))], active: "d" },
      [2], false, (l) => assert.deepEqual(l, L([tab("d", leaf(2))], "d"))],
    ["remote panes stay, a saved focus that is gone becomes the first pane",
      { tabs: [tab("a", H(leaf(R1), leaf(9)), 9)], active: "a" }, [], false,
      (l) => assert.deepEqual(l, L([tab("a", leaf(R1), R1)], "a"))],
    ["a text pane that is no remote id makes the tree invalid", { tabs: [tab("a", leaf("shell"))], active: "a" }, [], false,
      (l) => assert.deepEqual(l, L([], ""))],
    ["only the saved form's members are kept", { tabs: [{ key: "a", tree: { pane: 1, extra: 1 }, focus: 1, x: 2 }], active: "a" }, [1], false,
      (l) => assert.deepEqual(l, L([tab("a", leaf(1), 1)], "a"))],
    ["nothing saved and no shells in the drawer", null, [], false, (l) => assert.deepEqual(l, L([], ""))],
    ["nothing saved and no shells in a card", undefined, [], true, (l) => assert.deepEqual(l, L([], "agent"))],
  ];
  for (const [name, saved, ids, card, check] of cases) {
    try {
      check(restoreLayout(saved, ids, card));
    } catch (err) {
      err.message = `${name}: ${err.message}`;
      throw err;
    }
  }
});

test("tab titles", () => {
  const t = tab("a", H(leaf(1), leaf(2)), 2);
  const cases = [
    ["the focused pane's title", new Map([[1, "vim"], [2, " zsh "]]), 0, "zsh"],
    ["else the first titled pane", new Map([[1, "vim"], [2, "  "]]), 0, "vim"],
    ["else shell and the position", new Map(), 2, "shell 3"],
    ["without the administrator prefix", new Map([[2, "Administrator: pwsh"]]), 0, "pwsh"],
  ];
  for (const [name, titles, position, want] of cases) assert.equal(tabTitle(t, position, titles), want, name);
});

test("nearestPane", () => {
  // 1 | 2 above 3; 4 spans the bottom.
  const rects = [
    { pane: 1, x: 0, y: 0, width: 100, height: 100 },
    { pane: 2, x: 100, y: 0, width: 100, height: 50 },
    { pane: 3, x: 100, y: 50, width: 100, height: 50 },
    { pane: 4, x: 0, y: 100, width: 200, height: 50 },
  ];
  const cases = [
    ["right from 1 takes the first of equal candidates", 1, 1, 0, 2],
    ["left from the leftmost stays", 1, -1, 0, null],
    ["down from 2 is 3", 2, 0, 1, 3],
    ["up from 3 is 2", 3, 0, -1, 2],
    ["down from 1 is 4", 1, 0, 1, 4],
    ["left from 3 is 1", 3, -1, 0, 1],
    ["an unknown pane finds nothing", 9, 1, 0, null],
  ];
  for (const [name, from, dx, dy, want] of cases) assert.equal(nearestPane(rects, from, dx, dy), want, name);
});
