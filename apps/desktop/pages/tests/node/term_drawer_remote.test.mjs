import { test } from "node:test";
import assert from "node:assert/strict";
import { openInTab, remoteMenu } from "../../term/workspace/menu.js";
import { NO_WORD, ORDER_WAIT_MS, closeOrder, createOrders } from "../../term/workspace/orders.js";
import { createRemoteWants, wantedTerminals } from "../../term/workspace/remote.js";
import { remoteTitle } from "../../term/workspace/titles.js";

const HERE = "c0ffee00-1111-4000-8000-000000000001";
const NAS = "0a5e0a5e-2222-4000-8000-000000000002";
const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const leaf = (pane) => ({ pane });
const L = (tabs, active = tabs[0]?.key ?? "") => ({ tabs, active });
const tab = (key, pane) => ({ key, tree: leaf(pane), focus: pane });
const W = (terminals, more = {}) => ({
  version: 1, layout: { tabs: [] }, terminals, here: HERE, places: [], live: true,
  computers: [{ id: HERE, name: "laptop", online: true, remote: true }, { id: NAS, name: "nas", online: true, remote: true }],
  ...more,
});
const on = (n, more) => ({ id: id(n), machine_id: NAS, keeper_id: n, started_at: "2026-12-17T10:00:00Z", ...more });

test("remote pane titles", () => {
  const cases = [
    [on(1, { kind: "claude", lead: "  Mia ", title: "x" }), "Mia · nas"],
    [on(2, { kind: "shell", title: "  build  ", folder: "/srv" }), "build"],
    [on(3, { kind: "shell", title: null, folder: "/srv" }), ""],
    [on(4, { kind: "agent", name: "Fix", title: "ignored", folder: "/srv/app/" }), "app · nas"],
    [on(5, { kind: "claude", lead: " ", folder: "C:\\work\\site" }), "site · nas"],
    [on(6, { kind: "agent", name: "Fix" }), "Fix's agent · nas"],
    [{ ...on(7, { kind: "shell", folder: "/tmp" }), machine_id: "gone" }, "tmp · Another computer"],
  ];
  for (const [terminal, want] of cases) assert.equal(remoteTitle(W([terminal]), terminal.id), want, JSON.stringify(terminal));
  assert.equal(remoteTitle(null, id(9)), "A terminal · Another computer");
});

test("the wanted terminals are the front tab's known, reachable remote panes, sorted", () => {
  const w = W([on(3, { kind: "shell" }), on(1, { kind: "shell" }), { ...on(2, { kind: "shell" }), machine_id: "off" }], {
    computers: [{ id: NAS, name: "nas", online: true }, { id: "off", name: "attic", online: false }],
  });
  const front = { key: "a", tree: { dir: "h", a: leaf(id(3)), b: { dir: "v", a: leaf(5), b: { dir: "h", a: leaf(id(1)), b: { dir: "h", a: leaf(id(2)), b: leaf(id(8)) } } } }, focus: 5 };
  assert.deepEqual(wantedTerminals(w, L([front, tab("b", id(4))])), [id(1), id(3)]);
  assert.deepEqual(wantedTerminals(w, L([front], "")), []);
  const remoteOff = { ...w, computers: [{ id: NAS, name: "nas", online: true, remote: false }] };
  assert.deepEqual(wantedTerminals(remoteOff, L([front])), []);
});

test("the wanted list is told when it changes, and again while lines are missing", async () => {
  const calls = [];
  let answer = null;
  let states = 0;
  const wants = createRemoteWants({
    call: (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve(cmd === "kept_remote" ? answer : null);
    },
    onState: () => { states += 1; },
  });
  const told = () => calls.filter((c) => c[0] === "kept_remote_want").map((c) => c[1]);
  const read = async (value) => {
    answer = value;
    wants.read();
    await new Promise((r) => setImmediate(r));
  };
  wants.want([]);
  wants.want([]);
  assert.deepEqual(told(), [{ terminals: [], ask: null }], "once at the start");
  wants.want([id(1), id(2)]);
  assert.equal(told().length, 2);
  await read({ lines: [{ terminal: id(1) }] });
  wants.want([id(1), id(2)]);
  assert.equal(told().length, 3, "new settings while id(2) has no line");
  wants.want([id(1), id(2)]);
  assert.equal(told().length, 3, "nothing changed");
  await read({ lines: [{ terminal: id(1) }] });
  wants.want([id(1), id(2)]);
  assert.equal(told().length, 3, "the same settings again are no change");
  await read({ lines: [{ terminal: id(1) }, { terminal: id(2) }] });
  wants.want([id(1), id(2)]);
  assert.equal(told().length, 3, "every wanted terminal has its line");
  await read(null);
  assert.equal(wants.state(), null, "an answer without lines is no record");
  assert.equal(states, 4);
  wants.ask(id(2), "pass");
  assert.deepEqual(told().at(-1), { terminals: [id(1), id(2)], ask: { terminal: id(2), what: "pass" } });
});

test("orders: the waiting words, the answer, a refusal and the give-up", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  let refuse = null;
  const shown = { status: "", pending: null };
  const orders = createOrders({
    call: (cmd, args) => (refuse ? Promise.reject(refuse) : Promise.resolve(args)),
    show: (change) => Object.assign(shown, change),
  });
  shown.status = "old words";
  await orders.send({ order: { what: "open" }, words: "Opening a shell on nas…" });
  assert.deepEqual(shown, { status: "", pending: "Opening a shell on nas…" });
  t.mock.timers.tick(ORDER_WAIT_MS / 2);
  await orders.send({ order: { what: "open" }, words: "Opening Claude Code on nas…" });
  t.mock.timers.tick(ORDER_WAIT_MS - 1);
  assert.equal(shown.pending, "Opening Claude Code on nas…", "a new order starts the wait again");
  t.mock.timers.tick(1);
  assert.deepEqual(shown, { status: NO_WORD, pending: null });
  await orders.send({ order: { what: "close" }, words: "Closing it on nas…" });
  orders.said({ words: "Closed." });
  t.mock.timers.tick(ORDER_WAIT_MS);
  assert.deepEqual(shown, { status: "Closed.", pending: null });
  refuse = new Error("The server's page has not handed over the workspace yet.");
  await orders.send({ order: { what: "close" }, words: "Closing it on nas…" });
  assert.deepEqual(shown, { status: "The server's page has not handed over the workspace yet.", pending: null });
});

test("only shells and Claude Code sessions of a usable workspace are closed by an order", () => {
  const w = W([on(1, { kind: "shell" }), on(2, { kind: "claude" }), on(3, { kind: "agent", name: "Fix" }), { ...on(4, { kind: "shell" }), machine_id: "gone" }]);
  assert.deepEqual(closeOrder(w, id(1)), { order: { what: "close", terminal: id(1) }, words: "Closing it on nas…" });
  assert.equal(closeOrder(w, id(2)).words, "Closing it on nas…");
  assert.equal(closeOrder(w, id(3)), null);
  assert.equal(closeOrder(w, id(4)).words, "Closing it on the other computer…");
  assert.equal(closeOrder({ ...w, places: undefined }, id(1)), null);
  assert.equal(closeOrder({ ...w, live: false }, id(1)), null);
});

test("opening a workspace terminal brings its tab to the front, or adds an opened tab when there is room", () => {
  const full = L(Array.from({ length: 16 }, (_, i) => tab(`k${i}`, id(100 + i))), "k0");
  assert.deepEqual(openInTab(full, id(105), HERE).layout.active, "k5");
  assert.deepEqual(openInTab(full, id(1), HERE), { status: "No room for another tab: close one first." });
  const opened = openInTab(L([tab("a", 5)]), id(1), HERE, "Zz9-abcdefghijklmnop").layout;
  assert.deepEqual(opened.tabs[1], { key: "open-c0ffee00-Zz9abcdefghi", tree: leaf(id(1)), focus: id(1) });
  assert.equal(opened.active, "open-c0ffee00-Zz9abcdefghi");
  assert.match(openInTab(L([]), id(1), HERE).layout.active, /^open-c0ffee00-[a-z0-9]{12}$/);
});

test("the menu shows only computers with room or agents and leads, and none without a usable workspace", () => {
  const w = W([on(1, { kind: "agent", name: "Fix" })], {
    computers: [
      { id: HERE, name: "laptop", online: true, remote: true },
      { id: NAS, name: "nas", online: true, remote: true },
      { id: "b", name: "box", online: true, remote: true },
    ],
  });
  assert.deepEqual(remoteMenu(w, L([])).map((g) => [g.title, g.entries.length]), [["box", 2], ["nas", 3]]);
  const full = L(Array.from({ length: 16 }, (_, i) => tab(`k${i}`, id(100 + i))));
  assert.deepEqual(remoteMenu(w, full).map((g) => [g.title, g.entries.map((e) => e.label)]), [["nas", ["Watch Fix's agent"]]]);
  assert.deepEqual(remoteMenu({ ...w, places: undefined }, L([])), []);
  assert.deepEqual(remoteMenu({ ...w, live: false }, L([])), []);
});
