// The page's seal of relay frames (on Node's WebCrypto) against the helper's
// end written on Node's own crypto: both ends real, sharing only the format.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SealCache, sealCache } from "../../term/remote/seal.js";
import { HelperSeal, makeKeys } from "../../../../../tests/fakes/relay/helper_end.mjs";

const bytes = (text) => new TextEncoder().encode(text);
const text = (b) => new TextDecoder().decode(b);

async function pair(ticket = "t-1") {
  const keys = makeKeys();
  const viewer = await new SealCache().get(ticket, keys.seal);
  assert.ok(viewer, "the seal was made");
  return { keys, viewer, helper: new HelperSeal(ticket, keys.helper) };
}

test("frames sealed at either end open at the other, with consecutive counters", async () => {
  const { viewer, helper } = await pair();
  const first = helper.open(await viewer.seal("v", bytes('{"t":"whole"}')));
  const second = helper.open(await viewer.seal("v", bytes("ls\r")));
  assert.equal(first.e, "v");
  assert.equal(text(first.message), '{"t":"whole"}');
  assert.equal(text(second.message), "ls\r");
  assert.equal(second.counter, first.counter + 1);

  for (const e of ["s", "k"]) {
    const opened = await viewer.open(helper.seal(e, bytes(`from the helper ${e}`)));
    assert.deepEqual([opened.e, text(opened.message)], [e, `from the helper ${e}`]);
  }
});

test("the viewer drops what it must not take", async () => {
  const { viewer, helper } = await pair();
  const good = helper.seal("s", bytes("screen"));
  const altered = Uint8Array.from(helper.seal("s", bytes("screen")));
  altered[0] = "k".charCodeAt(0);
  const cases = [
    ["a frame of 36 bytes", helper.seal("s", new Uint8Array(0)).subarray(0, 36)],
    ["a frame of event v", helper.seal("v", bytes("echo"))],
    ["a frame whose event byte changed in transit", altered],
    ["a frame sealed for another ticket", new HelperSeal("t-2", makeKeys().helper).seal("s", bytes("x"))],
  ];
  for (const [what, frame] of cases) assert.equal(await viewer.open(frame), null, what);
  assert.ok(await viewer.open(good), "a good frame still opens after the refusals");
  assert.equal(await viewer.open(good), null, "the same frame replayed");
  assert.equal(await viewer.open(helper.seal("s", bytes("old"), 5)), null, "a frame with an older counter");
  assert.equal(helper.seal("s", new Uint8Array(0)).length, 37, "the shortest sealed frame");
  assert.ok(await viewer.open(helper.seal("s", new Uint8Array(0))));
});

test("opens answer in call order, so counters are checked in arrival order", async () => {
  const { viewer, helper } = await pair();
  const frames = Array.from({ length: 20 }, (_, i) => helper.seal("s", bytes(`f${i}`)));
  const opened = await Promise.all(frames.map((f) => viewer.open(f)));
  assert.deepEqual(opened.map((o) => text(o.message)), frames.map((_, i) => `f${i}`));
});

test("a seal's counter starts at the time in ms times 1,024", async (t) => {
  t.mock.timers.enable({ apis: ["Date"], now: 1_700_000_000_000 });
  const keys = makeKeys();
  const cache = new SealCache();
  const a = await cache.get("t-a", keys.seal);
  t.mock.timers.tick(1000);
  const b = await cache.get("t-b", keys.seal);
  const helperA = new HelperSeal("t-a", keys.helper);
  const helperB = new HelperSeal("t-b", keys.helper);
  assert.equal(helperA.open(await a.seal("v", bytes("x"))).counter, 1_700_000_000_000 * 1024 + 1);
  assert.equal(helperB.open(await b.seal("v", bytes("x"))).counter, 1_700_000_001_000 * 1024 + 1);
});

test("the cache keeps a seal per ticket and key, 32 of them, oldest out first", async () => {
  const keys = makeKeys();
  const cache = new SealCache();
  const first = cache.get("t-0", keys.seal);
  assert.equal(cache.get("t-0", keys.seal), first, "a seal still being made is shared");
  const seal = await first;
  const helper = new HelperSeal("t-0", keys.helper);
  const frame = helper.seal("s", bytes("once"));
  assert.ok(await seal.open(frame));
  assert.equal(await (await cache.get("t-0", keys.seal)).open(frame), null, "the same seal, its last counter kept");

  for (let i = 1; i <= 31; i++) cache.get(`t-${i}`, keys.seal);
  assert.equal(await cache.get("t-0", keys.seal), seal, "32 entries: still there");
  cache.get("t-32", keys.seal);
  const again = await cache.get("t-0", keys.seal);
  assert.notEqual(again, seal, "the 33rd ticket evicted the oldest");
  assert.equal(await again.open(frame), null, "the new seal takes no frame the evicted one took");
  assert.ok(await again.open(helper.seal("s", bytes("newer"))), "a newer frame opens");

  const other = makeKeys();
  assert.notEqual(await cache.get("t-0", other.seal), again, "another private key makes another seal");
});

// A relay that replays a ticket's old frames after its seal was evicted gets
// none of them taken, whether the old seal was still opening frames when it
// was evicted or not; a frame never seen before, with a counter above them,
// still opens.
test("an evicted ticket never takes a counter it has passed", async () => {
  const keys = makeKeys();
  const cache = new SealCache(2);
  const helper = new HelperSeal("t-a", keys.helper);
  const old = [helper.seal("s", bytes("a")), helper.seal("s", bytes("b")), helper.seal("s", bytes("c"))];
  const first = await cache.get("t-a", keys.seal);
  assert.ok(await first.open(old[0]));
  cache.get("t-b", keys.seal);
  cache.get("t-c", keys.seal); // evicts t-a
  assert.ok(await first.open(old[1]), "the evicted seal still serves its pane");
  const remade = await cache.get("t-a", keys.seal);
  assert.notEqual(remade, first);
  for (const frame of old.slice(0, 2)) assert.equal(await remade.open(frame), null, "replayed");
  assert.ok(await remade.open(old[2]), "the frame it had not passed");
  assert.equal(await first.open(old[2]), null, "and the old seal knows it was taken");

  // Another private key for the ticket is another seal whose frames these are not.
  const other = makeKeys();
  const otherHelper = new HelperSeal("t-a", other.helper);
  assert.ok(await (await cache.get("t-a", other.seal)).open(otherHelper.seal("s", bytes("x"))));
  cache.get("t-b", keys.seal);
  cache.get("t-c", keys.seal);
  assert.equal(await (await cache.get("t-a", keys.seal)).open(old[2]), null, "the first key's floor is kept");
});

test("keys that do not serve give no seal", async () => {
  const { seal } = makeKeys();
  const cases = [
    ["no keys", null],
    ["a private key that is not PKCS#8", { ...seal, mine: "AAAA" }],
    ["a private key over 1,024 characters", { ...seal, mine: "A".repeat(1025) }],
    ["a helper key off the curve", { ...seal, helperKey: "B" + "A".repeat(86) }],
    ["a viewer key of the wrong form", { ...seal, viewerKey: seal.viewerKey.slice(1) }],
  ];
  for (const [what, keys] of cases) assert.equal(await sealCache.get(`bad-${what}`, keys), null, what);
});
