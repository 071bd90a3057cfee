import { test } from "node:test";
import assert from "node:assert/strict";
import { MAX_TABS, panesOf } from "../../term/layout.js";
import { mergeWorkspace } from "../../term/workspace/merge.js";
import { isWorkspace, matchSessions, sameLayout, workspaceForm } from "../../term/workspace/record.js";
import { DRAG_WRITE_MS, FRESH_WRITE_MS, REMERGE_MS, createWorkspaceSync } from "../../term/workspace/sync.js";

const HERE = "c0ffee00-1111-4000-8000-000000000001";
const NAS = "0a5e0a5e-2222-4000-8000-000000000002";
const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const START = "2026-12-17T10:00:00.000Z";
const SECONDS = Date.parse(START) / 1000;
const leaf = (pane) => ({ pane });
const H = (a, b) => ({ dir: "h", a, b });
const tab = (key, tree, focus) => ({ key, tree, focus: focus ?? panesOf(tree)[0] });
const L = (tabs, active = tabs[0]?.key ?? "") => ({ tabs, active });
// A terminal of this computer for kept session `keeper`, or of another.
const mine = (n, keeper, more = {}) => ({ id: id(n), machine_id: HERE, keeper_id: keeper, started_at: START, kind: "shell", ...more });
const theirs = (n, more = {}) => ({ id: id(n), machine_id: NAS, keeper_id: n, started_at: START, kind: "shell", ...more });
const W = (tabs, terminals, more = {}) => ({
  version: 3, layout: { tabs }, terminals, computers: [{ id: HERE, name: "here" }, { id: NAS, name: "nas", online: true, remote: true }],
  here: HERE, places: [], live: true, ...more,
});
const wtab = (key, tree) => ({ key, tree });
const sessions = (...ids) => ids.map((i) => ({ id: i, started: SECONDS }));
const noCarry = { layout: null, computers: [] };
const merge = (input) => mergeWorkspace({ intents: new Map(), carried: noCarry, ...input });

test("what counts as a workspace", () => {
  const ok = W([], []);
  const cases = [
    [ok, true],
    [{ ...ok, version: "3" }, false],
    [{ ...ok, layout: {} }, false],
    [{ ...ok, terminals: null }, false],
    [{ ...ok, here: "" }, false],
    [null, false],
  ];
  for (const [w, want] of cases) assert.equal(isWorkspace(w), want, JSON.stringify(w));
});

test("a session matches this computer's terminal of its id and start second, the latest of several", () => {
  const w = W([], [
    mine(1, 5, { started_at: "2026-12-17T09:00:00.000Z" }),
    mine(2, 5, { started_at: "2026-12-17T10:00:00.400Z" }),
    mine(3, 5, { started_at: "2026-12-17T10:00:00.100Z" }),
    theirs(5),
    mine(6, "7"),
  ]);
  const m = matchSessions(w, [{ id: 5, started: SECONDS }, { id: 7, started: null }, { id: 9, started: null }]);
  assert.equal(m.get(5).id, id(2));
  assert.equal(m.get(7).id, id(6));
  assert.equal(m.has(9), false);
  assert.equal(matchSessions(w, [{ id: 5, started: SECONDS + 99 }]).has(5), false);
});

test("the workspace form keeps matched and remote panes within the limits", () => {
  const matched = new Map([[5, mine(1, 5)]]);
  const form = workspaceForm(L([tab("a", H(leaf(5), leaf(6))), tab("b", leaf(id(9))), tab("c", leaf(6))]), matched);
  assert.deepEqual(form.layout, { tabs: [wtab("a", leaf(id(1))), wtab("b", leaf(id(9)))] });
  assert.deepEqual(form.waiting, [6, 6]);
  assert.equal(form.cut, false);
  const many = L(Array.from({ length: MAX_TABS + 1 }, (_, i) => tab(`k${i}`, leaf(id(100 + i)))));
  const cut = workspaceForm(many, new Map());
  assert.equal(cut.layout.tabs.length, MAX_TABS);
  assert.equal(cut.cut, true);
  assert.ok(sameLayout({ tabs: [{ key: "a", tree: H(leaf(1), leaf(2)), focus: 1 }] }, { tabs: [{ key: "a", tree: { ...H(leaf(1), leaf(2)), ratio: null } }] }));
  assert.ok(!sameLayout({ tabs: [wtab("a", leaf(1))] }, { tabs: [wtab("b", leaf(1))] }));
});

test("merges", () => {
  const cases = [
    ["a tab of this computer's gone terminals is dropped; another computer's terminal stays whatever its state",
      { workspace: W([wtab("w1", H(leaf(id(1)), leaf(id(2)))), wtab("w2", leaf(id(3))), wtab("w3", leaf(id(50))), wtab("w4", leaf(id(60)))],
        [mine(1, 5), mine(2, 6), mine(3, 8), theirs(50, { kind: "agent" })]),
      sessions: sessions(5), layout: L([tab("w1", leaf(5))]) },
      (out) => {
        assert.deepEqual(out.layout.tabs.map((t) => [t.key, t.tree]), [["w1", leaf(5)], ["w3", leaf(id(50))], ["w4", leaf(id(60))]]);
        assert.deepEqual(out.write, { tabs: [wtab("w1", leaf(id(1))), wtab("w3", leaf(id(50))), wtab("w4", leaf(id(60)))] });
      }],
    ["a split opened in the drawer stays beside its pane though the workspace's tree lacks it",
      { workspace: W([wtab("k", leaf(id(1)))], [mine(1, 5), mine(2, 6)]), sessions: sessions(5, 6),
        layout: L([tab("k", H(leaf(5), leaf(6)), 6)]), intents: new Map([[6, { kind: "split", at: 5, dir: "h" }]]) },
      (out) => {
        assert.deepEqual(out.layout.tabs, [tab("k", H(leaf(5), leaf(6)), 6)]);
        assert.deepEqual(out.write, { tabs: [wtab("k", H(leaf(id(1)), leaf(id(2))))] });
        assert.deepEqual(out.forget, [], "the workspace does not hold it yet");
      }],
    ["an intent is forgotten once the workspace holds the session's terminal, or the session is gone",
      { workspace: W([wtab("k", H(leaf(id(1)), leaf(id(2))))], [mine(1, 5), mine(2, 6)]), sessions: sessions(5, 6),
        layout: L([tab("k", H(leaf(5), leaf(6)))]),
        intents: new Map([[6, { kind: "split", at: 5, dir: "h" }], [8, { kind: "tab" }]]) },
      (out) => {
        assert.deepEqual(out.forget, [6, 8]);
        assert.equal(out.write, null);
      }],
    ["a session's tab the workspace lacks goes back after the nearest earlier tab the workspace has",
      { workspace: W([wtab("a", leaf(id(50))), wtab("c", leaf(id(51)))], [theirs(50), theirs(51)]), sessions: sessions(5),
        layout: L([tab("a", leaf(id(50))), tab("b", leaf(5)), tab("c", leaf(id(51)))], "b") },
      (out) => {
        assert.deepEqual(out.layout.tabs.map((t) => t.key), ["a", "b", "c"]);
        assert.equal(out.layout.active, "b");
        assert.equal(out.waiting, true, "session 5 has no terminal yet");
        assert.deepEqual(out.write, null, "without a match the form is the workspace's own");
      }],
    ["a terminal the workspace names twice stands once",
      { workspace: W([wtab("a", H(leaf(id(50)), leaf(id(50)))), wtab("b", leaf(id(50)))], [theirs(50)]), sessions: [], layout: L([]) },
      (out) => assert.deepEqual(out.layout.tabs.map((t) => [t.key, t.tree]), [["a", leaf(id(50))]])],
    ["a session whose tab the workspace has goes beside its sibling, in its split's direction",
      { workspace: W([wtab("a", leaf(id(50)))], [theirs(50)]), sessions: sessions(5),
        layout: L([tab("a", { dir: "v", a: leaf(id(50)), b: leaf(5) })]) },
      (out) => assert.deepEqual(out.layout.tabs[0].tree, { dir: "v", a: leaf(id(50)), b: leaf(5) })],
    ["an opened tab of this computer new to the drawer comes to the front; one of another computer does not",
      { workspace: W([wtab("a", leaf(id(50))), wtab("open-0a5e0a5e-xyz", leaf(id(52))), wtab("open-c0ffee00-abc", leaf(id(51)))],
        [theirs(50), theirs(51), theirs(52)]),
      sessions: [], layout: L([tab("a", leaf(id(50)))]) },
      (out) => assert.equal(out.layout.active, "open-c0ffee00-abc")],
    ["an opened tab the drawer already had does not take the front again",
      { workspace: W([wtab("a", leaf(id(50))), wtab("open-c0ffee00-abc", leaf(id(51)))], [theirs(50), theirs(51)]),
        sessions: [], layout: L([tab("a", leaf(id(50))), tab("open-c0ffee00-abc", leaf(id(51)))], "a") },
      (out) => assert.equal(out.layout.active, "a")],
    ["the focus carries over, also to the pane that took the focus's place",
      { workspace: W([wtab("a", H(leaf(id(50)), leaf(id(53)))), wtab("b", H(leaf(id(51)), leaf(id(52))))],
        [theirs(50), theirs(51), theirs(52), theirs(53)]),
      sessions: [], layout: L([tab("a", H(leaf(id(50)), leaf(id(54))), id(54)), tab("b", H(leaf(id(51)), leaf(id(52))), id(52))], "b") },
      (out) => assert.deepEqual(out.layout.tabs.map((t) => t.focus), [id(53), id(52)])],
    ["a front tab that went gives the front to the tab at its place",
      { workspace: W([wtab("a", leaf(id(50))), wtab("c", leaf(id(52)))], [theirs(50), theirs(52)]),
        sessions: [], layout: L([tab("a", leaf(id(50))), tab("b", leaf(id(51))), tab("c", leaf(id(52)))], "b") },
      (out) => assert.equal(out.layout.active, "c")],
    ["the drawer's own tabs are carried under their keys until the computer is recorded as carried",
      { workspace: W([], [mine(1, 5)]), sessions: sessions(5), layout: L([]),
        carried: { layout: L([tab("mine", leaf(5))]), computers: [] } },
      (out) => {
        assert.deepEqual(out.layout.tabs.map((t) => t.key), ["mine"]);
        assert.deepEqual(out.write, { tabs: [wtab("mine", leaf(id(1)))] });
        assert.equal(out.carried, true);
      }],
    ["once carried, the same tabs are not brought again",
      { workspace: W([], [mine(1, 5)]), sessions: sessions(5), layout: L([]),
        carried: { layout: L([tab("mine", leaf(5))]), computers: [HERE] } },
      (out) => assert.notEqual(out.layout.tabs[0].key, "mine")],
    ["a cut form does not finish the carrying",
      { workspace: W([], Array.from({ length: MAX_TABS + 1 }, (_, i) => mine(i + 1, i + 1))),
        sessions: sessions(...Array.from({ length: MAX_TABS + 1 }, (_, i) => i + 1)), layout: L([]),
        carried: { layout: L(Array.from({ length: MAX_TABS + 1 }, (_, i) => tab(`k${i}`, leaf(i + 1)))), computers: [] } },
      (out) => {
        assert.equal(out.write.tabs.length, MAX_TABS);
        assert.equal(out.carried, false);
      }],
  ];
  for (const [name, input, check] of cases) {
    const before = JSON.stringify(input.layout);
    const out = merge(input);
    check(out);
    assert.equal(JSON.stringify(input.layout), before, `${name}: the input layout is left alone`);
  }
});

// A drawer with the sync, its calls and its layout.
function drawerWith({ layout = L([]), sessions: s = [], carried }) {
  const d = { placeRead: true, layout, sessions: s, intents: new Map(), calls: [], saved: 0 };
  d.sync = createWorkspaceSync({
    call: (cmd, args) => {
      d.calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      return Promise.resolve(null);
    },
    view: () => d,
    setLayout: (l) => {
      d.layout = l;
      d.saved += 1;
    },
    forgetIntents: (ids) => ids.forEach((i) => d.intents.delete(i)),
  });
  d.writes = () => d.calls.filter((c) => c[0] === "kept_workspace_write").map((c) => c[1]);
  d.carried = () => d.calls.filter((c) => c[0] === "kept_carried").map((c) => c[1]);
  if (carried) d.sync.takePlace({ carried: [] }, carried);
  return d;
}

test("nothing merges or writes before a live workspace, and the kept one is only for names", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
  const d = drawerWith({ layout: L([tab("a", leaf(5))]), sessions: sessions(5) });
  d.sync.takePlace({ carried: [], workspace: W([], [mine(1, 5)], { live: undefined }) }, d.layout);
  assert.equal(d.sync.workspace().here, HERE);
  assert.equal(d.sync.current(), null);
  assert.deepEqual(d.calls, []);
  assert.equal(d.sync.take({ version: 1 }), false, "an invalid event is ignored");
  assert.equal(d.saved, 0);
});

test("a kept terminal without a workspace terminal makes every write say waiting, until it has one", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
  const d = drawerWith({ layout: L([tab("a", leaf(id(50))), tab("b", leaf(7))], "b"), sessions: [{ id: 7, started: null }] });
  d.intents.set(7, { kind: "tab" });
  d.sync.take(W([wtab("a", leaf(id(50)))], [theirs(50)]));
  assert.deepEqual(d.writes(), [{ layout: null, version: 3, waiting: true }]);
  d.sync.changed({ ...d.layout, tabs: [...d.layout.tabs].reverse() });
  assert.equal(d.writes().length, 1, "a change whose form is the workspace's own writes nothing");
  d.sync.take(W([wtab("a", leaf(id(50)))], [theirs(50)], { version: 4 }));
  assert.deepEqual(d.writes().at(-1), { layout: null, version: 4, waiting: true });
  d.sync.take(W([wtab("a", leaf(id(50)))], [theirs(50), mine(2, 7)], { version: 5 }));
  assert.deepEqual(d.writes().at(-1), { layout: { tabs: [wtab("a", leaf(id(50))), wtab("b", leaf(id(2)))] }, version: 5, waiting: false });
  d.sync.take(W([wtab("a", leaf(id(50))), wtab("b", leaf(id(2)))], [theirs(50), mine(2, 7)], { version: 6 }));
  assert.equal(d.writes().length, 3, "seen back, nothing more is written");
  assert.equal(d.intents.has(7), false);
});

test("the drawer's own tabs are carried once, with one kept_carried, and never again", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
  const own = L([tab("mine", leaf(5)), tab("more", leaf(6))]);
  const d = drawerWith({ layout: own, sessions: sessions(5, 6), carried: own });
  const terminals = [mine(1, 5), mine(2, 6), theirs(50)];
  d.sync.take(W([wtab("w", leaf(id(50)))], terminals));
  assert.deepEqual(d.writes().map((w) => w.layout.tabs.map((x) => x.key)), [["w", "mine", "more"]]);
  assert.deepEqual(d.carried(), [], "not before the workspace shows them back");
  d.sync.take(W([wtab("w", leaf(id(50))), wtab("mine", leaf(id(1))), wtab("more", leaf(id(2)))], terminals, { version: 4 }));
  assert.deepEqual(d.carried(), [{ computer: HERE }]);
  d.sync.take(W([wtab("w", leaf(id(50))), wtab("mine", leaf(id(1))), wtab("more", leaf(id(2)))], terminals, { version: 5 }));
  d.sync.merge();
  assert.deepEqual(d.carried(), [{ computer: HERE }], "one call only");
  assert.equal(d.writes().length, 1);
});

test("writes are sent once; 10,500 ms after one with a layout the merge runs again and may send it again", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
  const d = drawerWith({ layout: L([tab("a", leaf(5))]), sessions: sessions(5) });
  const w = W([], [mine(1, 5)]);
  d.sync.take(w);
  d.sync.merge();
  d.sync.take({ ...w });
  assert.equal(d.writes().length, 1, "the same write is sent once");
  t.mock.timers.tick(REMERGE_MS - 1);
  assert.equal(d.writes().length, 1);
  t.mock.timers.tick(1);
  assert.equal(d.writes().length, 2, "the workspace still differs, so the write goes again");
  assert.deepEqual(d.writes()[1], d.writes()[0]);
  d.sync.take({ ...w, layout: { tabs: [wtab("a", leaf(id(1)))] } });
  t.mock.timers.tick(REMERGE_MS);
  assert.equal(d.writes().length, 2, "once the workspace has it, the re-merge sends nothing");
});

test("for 10,000 ms the drawer trusts its own write over a workspace event that crossed it", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
  const both = L([tab("a", leaf(id(50))), tab("b", leaf(id(51)))]);
  const d = drawerWith({ layout: both, sessions: [] });
  const old = W([wtab("a", leaf(id(50))), wtab("b", leaf(id(51)))], [theirs(50), theirs(51)]);
  d.sync.take(old);
  const moved = L([tab("b", leaf(id(51))), tab("a", leaf(id(50)))], "b");
  d.layout = moved;
  d.sync.changed(moved);
  assert.deepEqual(d.writes().at(-1).layout.tabs.map((x) => x.key), ["b", "a"]);
  d.sync.take({ ...old });
  assert.deepEqual(d.layout.tabs.map((x) => x.key), ["b", "a"], "the crossing event does not undo the move");
  t.mock.timers.tick(FRESH_WRITE_MS + 1);
  d.sync.take({ ...old });
  assert.deepEqual(d.layout.tabs.map((x) => x.key), ["a", "b"], "later the workspace has the last word");
  const newer = W([wtab("a", leaf(id(50)))], [theirs(50)], { version: 9 });
  d.layout = moved;
  d.sync.changed(moved);
  d.sync.take(newer);
  assert.deepEqual(d.layout.tabs.map((x) => x.key), ["a"], "a newer version passes the write at once");
});

test("a divider drag is written 400 ms after its last move, as the layout then is", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000_000 });
  const split = (ratio) => L([tab("a", { ...H(leaf(id(50)), leaf(id(51))), ratio })]);
  const d = drawerWith({ layout: split(0.5), sessions: [] });
  d.sync.take(W([wtab("a", H(leaf(id(50)), leaf(id(51))))], [theirs(50), theirs(51)]));
  for (const r of [0.4, 0.3]) {
    d.layout = split(r);
    d.sync.changed(d.layout, true);
    t.mock.timers.tick(DRAG_WRITE_MS - 1);
  }
  assert.deepEqual(d.writes(), []);
  t.mock.timers.tick(1);
  assert.deepEqual(d.writes().map((w) => w.layout.tabs[0].tree.ratio), [0.3]);
});
