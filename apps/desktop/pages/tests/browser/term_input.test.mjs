// Keys, composition, paste, mouse, selection, links and font changes of the
// terminal view in chromium, with real input events through the DevTools
// protocol.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeFrames } from "../frames/make_frames.mjs";
import { readHeader } from "../../term/frame.js";
import { startBrowser } from "./term_support.mjs";

const ESC = "\x1b";
const CELL_9X18 = { font: { family: '"Gohu", monospace', px: 16, bundled: false, face: "GohuFont uni14 Nerd Font Mono" } };
const PAD_X = 8, PAD_Y = 6;

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

// A page with a focused 40 × 10 view painted with a frame after `setup` output.
async function ready(setup = "", opts = {}) {
  const page = await browser.page(opts);
  await page.evaluate((style) => {
    harness.mount();
    harness.view.setStyle(style);
  }, CELL_9X18);
  const frames = makeFrames({ cols: 40, rows: 10, steps: [{ feed: setup }, { frame: { seq: 1, full: true } }] });
  await page.evaluate((f) => harness.feed(f), frames.map((f) => Array.from(f)));
  if (opts.clock) await page.clock.runFor(20);
  else await page.evaluate(() => harness.nextPaint());
  await page.evaluate(() => {
    harness.view.focus();
    harness.clear();
  });
  return page;
}

const writes = (page) => page.evaluate(() => harness.take("write").map((c) => c[1]));
const calls = (page, name) => page.evaluate((n) => harness.take(n).map((c) => c.slice(1)), name);
const clear = (page) => page.evaluate(() => harness.clear());
// The middle of a cell, in page coordinates.
const at = (col, row) => [PAD_X + col * 9 + 4, PAD_Y + row * 18 + 9];

test("real key presses become terminal input", async () => {
  const page = await ready();
  for (const k of [
    "ArrowUp", "Control+ArrowUp", "Shift+F5", "F1", "Enter", "Alt+Enter", "Shift+Enter", "Control+Enter", "Control+Backspace",
    "Shift+Tab", "Control+a", "Control+Shift+A", "Control+Space", "Alt+x", "Control+/", "Control+`", "Control+v", "Control+1",
  ]) {
    await page.keyboard.press(k);
  }
  await page.keyboard.type("hé!");
  assert.deepEqual(await writes(page), [
    `${ESC}[A`, `${ESC}[1;5A`, `${ESC}[15;2~`, `${ESC}OP`, "\r", `${ESC}\r`, "\r", "\r", "\b",
    `${ESC}[Z`, "\x01", "\x01", "\x00", `${ESC}x`, "\x1f", "\x00", "\x16", "1", "h", "é", "!",
  ]);
  // Keys that are not the terminal's stay with the web view.
  await page.keyboard.press("Pause");
  await page.keyboard.press("Shift");
  assert.deepEqual(await writes(page), []);
  await browser.release(page);
});

test("the keyboard protocol's forms only for a program that asked for them, on either screen", async () => {
  const keys = ["ArrowUp", "Control+ArrowUp", "Control+/", "Control+Shift+A", "Alt+Enter", "Control+Enter"];
  const table = [
    [`${ESC}[?1h${ESC}[?1049h${ESC}[>1u`, [`${ESC}OA`, `${ESC}[1;5A`, `${ESC}[47;5u`, `${ESC}[97;6u`, `${ESC}[13;3u`, `${ESC}[13;5u`]],
    [`${ESC}[>8u`, [`${ESC}[A`, `${ESC}[1;5A`, `${ESC}[47;5u`, `${ESC}[97;6u`, `${ESC}[13;3u`, `${ESC}[13;5u`]],
    [`${ESC}[?1h${ESC}[?1049h`, [`${ESC}OA`, `${ESC}[1;5A`, "\x1f", "\x01", `${ESC}\r`, "\r"]],
    [`${ESC}[?1049h${ESC}[>2u`, [`${ESC}[A`, `${ESC}[1;5A`, "\x1f", "\x01", `${ESC}\r`, "\r"]],
  ];
  for (const [setup, want] of table) {
    const page = await ready(setup);
    for (const k of keys) await page.keyboard.press(k);
    assert.deepEqual(await writes(page), want, JSON.stringify(setup));
    await browser.release(page);
  }
});

test("focus reports ride on the same gate as keys", async () => {
  const page = await ready(`${ESC}[?1004h`);
  await page.evaluate(() => document.activeElement.blur());
  await page.evaluate(() => harness.view.focus());
  assert.deepEqual(await page.evaluate(() => harness.calls.map((c) => c.slice(0, 2))), [["focus", false], ["write", `${ESC}[O`], ["focus", true], ["write", `${ESC}[I`]]);
  await browser.release(page);
});

test("Control+C interrupts, over a selection too; the copy keys copy", async () => {
  const page = await ready();
  await page.keyboard.press("Control+c");
  assert.deepEqual(await writes(page), ["\x03"]);
  await page.mouse.move(...at(2, 1));
  await page.mouse.down();
  await page.mouse.move(...at(8, 1));
  await page.mouse.up();
  assert.equal(await page.evaluate(() => harness.view.hasSelection), true);
  await page.evaluate(() => (harness.answers.copy = true));
  await clear(page);
  await page.keyboard.press("Control+c");
  await page.keyboard.press("Control+c");
  await page.evaluate(() => new Promise((r) => setTimeout(r, 10)));
  assert.deepEqual([await calls(page, "copy"), await writes(page)], [[], ["\x03", "\x03"]]);
  await page.keyboard.press("Control+Shift+C");
  await page.keyboard.press("Control+Insert");
  assert.equal((await calls(page, "copy")).length, 2);
  assert.deepEqual(await writes(page), []);
  await browser.release(page);
});

test("Shift with Page Up, Page Down, Home and End moves the history; on the alternate screen the program gets them", async () => {
  // A view of 40 by 10 cells: a page is 10 lines.
  const page = await browser.page();
  await page.evaluate((style) => {
    harness.mount({ padding: [8, 6] }, "width: 376px; height: 192px");
    harness.view.setStyle(style);
    harness.view.focus();
  }, CELL_9X18);
  assert.deepEqual((await calls(page, "resize")).at(-1), [40, 10]);
  const lines = Array.from({ length: 100 }, (_, i) => `line ${i}`).join("\r\n");
  const frames = makeFrames({ cols: 40, rows: 10, steps: [{ feed: lines }, { frame: { seq: 2, full: true } }, { scroll: 30 }, { frame: { seq: 3 } }, { feed: `${ESC}[?1049h` }, { frame: { seq: 4 } }] });
  const { history } = readHeader(new DataView(frames[0].buffer));
  assert.ok(history > 50, `history ${history}`);
  const show = async (frame) => {
    await page.evaluate((f) => harness.feed(f), [Array.from(frame)]);
    await page.evaluate(() => harness.nextPaint());
    await clear(page);
  };
  const moved = async (press, lines) => {
    await page.keyboard.press(press);
    await page.waitForFunction((n) => harness.peek("scroll").reduce((sum, c) => sum + c[1], 0) === n, lines);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await page.evaluate(() => harness.take("scroll").reduce((sum, c) => sum + c[1], 0)), lines, press);
  };
  await show(frames[0]);
  await moved("Shift+PageUp", 10);
  await moved("Shift+PageDown", -10);
  await moved("Shift+Home", history);
  await show(frames[1]);
  await moved("Shift+End", -30);
  await moved("Shift+Home", history - 30);
  assert.deepEqual(await writes(page), []);
  await show(frames[2]);
  for (const k of ["Shift+PageUp", "Shift+PageDown", "Shift+Home", "Shift+End"]) await page.keyboard.press(k);
  assert.deepEqual(await writes(page), [`${ESC}[5;2~`, `${ESC}[6;2~`, `${ESC}[1;2H`, `${ESC}[1;2F`]);
  assert.deepEqual(await calls(page, "scroll"), []);
  await browser.release(page);
});

test("the macOS key map when the platform says Mac", async () => {
  const page = await ready("", { platform: "MacIntel" });
  for (const k of ["Meta+ArrowLeft", "Meta+ArrowRight", "Meta+k", "Control+c", "Control+v"]) await page.keyboard.press(k);
  assert.deepEqual(await writes(page), ["\x01", "\x05", "\x03", "\x16"]);
  await page.keyboard.press("Meta+c");
  await page.keyboard.press("Meta+v");
  assert.deepEqual([(await calls(page, "copy")).length, (await calls(page, "paste")).length], [1, 1]);
  await browser.release(page);
});

test("an input-method composition shows its preview and writes the committed text once", async () => {
  const page = await ready(`${ESC}[3;6H`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Input.imeSetComposition", { text: "に", selectionStart: 1, selectionEnd: 1 });
  await cdp.send("Input.imeSetComposition", { text: "にほ", selectionStart: 2, selectionEnd: 2 });
  const preedit = await page.evaluate(() => {
    const p = document.querySelector(".vsl-preedit");
    return [p.hidden, p.textContent, p.style.left, p.style.top, document.activeElement.style.left];
  });
  assert.deepEqual(preedit, [false, "にほ", `${PAD_X + 5 * 9}px`, `${PAD_Y + 2 * 18}px`, `${PAD_X + 5 * 9}px`]);
  assert.deepEqual(await writes(page), []);
  // The composed text stays whole in the input element while composing.
  assert.equal(await page.evaluate(() => document.activeElement.value), "にほ");
  await cdp.send("Input.insertText", { text: "日本" });
  await page.waitForFunction(() => harness.peek("write").length > 0);
  assert.deepEqual(await writes(page), ["日本"]);
  assert.equal(await page.evaluate(() => document.querySelector(".vsl-preedit").hidden), true);
  await page.keyboard.type("x");
  assert.deepEqual(await writes(page), ["x"]);
  await browser.release(page);
});

// The order WebKit gives a commit: the end of the composition first, then the
// committed text with an input event of its own; and the order of the
// composition standard, the text before the end. Each writes the text once.
test("a commit writes its text once whichever order the engine gives its events", async () => {
  const page = await ready();
  const orders = {
    webkit: ["start", "update:に", "compose:に", "end:日", "commit:日"],
    standard: ["start", "update:に", "compose:に", "compose:日", "end:日"],
    cancelled: ["start", "update:に", "compose:に", "clear", "end:"],
    // An engine that ends a composition and starts the next at once, the
    // first one's text still in the element while the next one goes on.
    restarted: ["start", "compose:t", "end:t", "start", "compose:ti", "wait", "compose:tiê", "end:iê"],
    // The key that ended it comes before the text was taken.
    keyed: ["start", "compose:tiếng", "end:tiếng", "key:Enter"],
  };
  const written = {};
  for (const [name, steps] of Object.entries(orders)) {
    for (const part of steps.join(" ").split(" wait ")) await page.evaluate(async (list) => {
      const input = document.activeElement;
      const fire = (type, init) => input.dispatchEvent(type === "input" ? new InputEvent("input", init) : new CompositionEvent(type, init));
      for (const step of list) {
        const [what, text = ""] = step.split(":");
        if (what === "start") fire("compositionstart", { data: "" });
        if (what === "update") fire("compositionupdate", { data: text });
        if (what === "compose") {
          input.value = text;
          fire("input", { isComposing: true, data: text });
        }
        if (what === "clear") input.value = "";
        if (what === "end") fire("compositionend", { data: text });
        if (what === "key") input.dispatchEvent(new KeyboardEvent("keydown", { key: text, code: text, bubbles: true, cancelable: true }));
        if (what === "commit") {
          input.value = text;
          fire("input", { isComposing: false, data: text });
        }
      }
      await new Promise((r) => setTimeout(r, 20));
    }, part.split(" "));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
    written[name] = await writes(page);
  }
  assert.deepEqual(written, { webkit: ["日"], standard: ["日"], cancelled: [], restarted: ["tiê"], keyed: ["tiếng", "\r"] });
  await browser.release(page);
});

test("paste keys paste at most once in 280 ms; a paste event passes its text", async () => {
  const page = await ready("", { clock: true });
  await page.keyboard.press("Control+Shift+V");
  await page.clock.runFor(100);
  await page.keyboard.press("Control+Shift+V");
  assert.equal((await calls(page, "paste")).length, 1, "100 ms apart: one paste");
  await page.clock.runFor(300);
  await page.keyboard.press("Shift+Insert");
  assert.deepEqual(await calls(page, "paste"), [[]], "300 ms apart: a second one");
  await clear(page);
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "echo hi");
    document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, cancelable: true }));
  });
  assert.deepEqual(await calls(page, "paste"), [["echo hi"]]);
  // Read-only and exited views write and paste nothing.
  await page.evaluate(() => harness.view.setReadOnly(true));
  await page.keyboard.press("a");
  await page.clock.runFor(300);
  await page.keyboard.press("Control+Shift+V");
  await page.evaluate(() => {
    harness.view.setReadOnly(false);
    harness.view.message('{"t":"exit","code":0}');
  });
  await page.keyboard.press("b");
  await page.clock.runFor(300);
  await page.keyboard.press("Shift+Insert");
  assert.deepEqual([await writes(page), await calls(page, "paste")], [[], []]);
  await browser.release(page);
});

test("mouse reports while the program asks for them; Shift selects instead", async () => {
  const page = await ready(`${ESC}[?1002h${ESC}[?1006h`);
  await page.mouse.move(...at(3, 2));
  await page.mouse.down();
  await page.mouse.move(...at(4, 2));
  await page.mouse.move(...at(4, 2.3));
  await page.mouse.move(...at(6, 3));
  await page.mouse.up();
  const rec = (kind, button, held, col, row) => ({ kind, button, held, col, row, shift: false, alt: false, ctrl: false });
  assert.deepEqual((await calls(page, "mouse")).map((c) => c[0]), [
    rec("press", 0, null, 3, 2), rec("move", 0, 0, 4, 2), rec("move", 0, 0, 6, 3), rec("release", 0, null, 6, 3),
  ]);
  await page.keyboard.down("Shift");
  await page.mouse.click(...at(1, 1));
  await page.keyboard.up("Shift");
  assert.deepEqual(await calls(page, "select"), [["cell", 1, 1, false]]);
  assert.deepEqual(await calls(page, "mouse"), []);
  // The wheel becomes at most 32 reports at the pointer's cell.
  await page.mouse.wheel(0, -50 * 18);
  await page.waitForFunction(() => harness.peek("mouse").length > 0);
  const wheel = await calls(page, "mouse");
  assert.equal(wheel.length, 32);
  assert.deepEqual(wheel[0][0], rec("wheelup", 0, null, 1, 1));
  await browser.release(page);
});

test("pointer selection: cell, word, line, extend; a drag off the top scrolls every 60 ms", async () => {
  const page = await ready("", { clock: true });
  await page.mouse.move(...at(2, 3));
  await page.mouse.down();
  await page.mouse.move(...at(5, 4));
  await page.mouse.move(PAD_X + 5 * 9 + 7, PAD_Y - 30);
  await page.clock.runFor(185);
  await page.mouse.up();
  await page.clock.runFor(200);
  assert.deepEqual(await calls(page, "select"), [
    ["cell", 2, 3, false], ["extend", 5, 4, false], ["extend", 5, 0, true], ["extend", 5, 0, true], ["extend", 5, 0, true], ["extend", 5, 0, true],
  ]);
  assert.deepEqual(await calls(page, "scroll"), [[1], [1], [1]]);
  await page.mouse.dblclick(...at(7, 2));
  await page.mouse.click(...at(7, 2), { clickCount: 3 });
  const ops = (await calls(page, "select")).map((c) => c[0]);
  assert.deepEqual(ops.filter((o) => o !== "cell"), ["word", "word", "line"]);
  // A right-click pastes and shows no menu.
  await clear(page);
  await page.mouse.click(...at(1, 1), { button: "right" });
  assert.deepEqual(await calls(page, "paste"), [[]]);
  await browser.release(page);
});

// Linux terminals: a finished mouse selection is offered as PRIMARY, a plain
// click offers nothing, and a middle click pastes PRIMARY.
test("a finished selection fills PRIMARY and a middle click pastes it", async () => {
  const page = await ready("", { clock: true });
  await page.mouse.click(...at(2, 2));
  assert.deepEqual(await calls(page, "selected"), [], "a click selects nothing");
  await page.mouse.move(...at(2, 3));
  await page.mouse.down();
  await page.mouse.move(...at(6, 3));
  assert.deepEqual(await calls(page, "selected"), [], "not while the drag goes on");
  await page.mouse.up();
  assert.deepEqual(await calls(page, "selected"), [[]]);
  await page.mouse.dblclick(...at(7, 2));
  assert.ok((await calls(page, "selected")).length >= 1, "a double click's word is a selection");
  await page.clock.runFor(300);
  await clear(page);
  await page.mouse.click(...at(1, 1), { button: "middle" });
  assert.deepEqual([await calls(page, "pastePrimary"), await calls(page, "paste")], [[[]], []]);
  // An ended terminal takes no paste.
  await page.evaluate(() => harness.view.message('{"t":"exit","code":0}'));
  await page.clock.runFor(300);
  await page.mouse.click(...at(1, 1), { button: "middle" });
  assert.deepEqual(await calls(page, "pastePrimary"), [], "an ended terminal pastes nothing");
  await browser.release(page);
});

test("a double click on the alternate screen selects a word though the program takes the mouse", async () => {
  const page = await ready(`${ESC}[?1049h${ESC}[?1000h`);
  await page.mouse.dblclick(...at(4, 4));
  assert.deepEqual((await calls(page, "select")).map((c) => c[0]), ["word"]);
  assert.deepEqual((await calls(page, "mouse")).map((c) => c[0].kind), ["press", "release"]);
  await browser.release(page);
});

test("a link under the pointer is shown and opens on Control+click", async () => {
  const page = await ready();
  await page.evaluate(() => (harness.answers.link = { url: "https://example.org/docs", row: 1, x0: 2, x1: 12 }));
  await page.mouse.move(...at(5, 1));
  await page.waitForFunction(() => !document.querySelector(".link-hover").hidden);
  const hover = await page.evaluate(() => {
    const h = document.querySelector(".link-hover");
    return [h.style.left, h.style.top, h.style.width, h.style.height, h.title, h.parentNode.classList.contains("on-link")];
  });
  assert.deepEqual(hover, [`${PAD_X + 18}px`, `${PAD_Y + 18}px`, "90px", "18px", "https://example.org/docs\nCtrl+click to open", true]);
  await page.keyboard.down("Control");
  await page.mouse.click(...at(5, 1));
  await page.keyboard.up("Control");
  assert.deepEqual(await calls(page, "openUrl"), [["https://example.org/docs"]]);
  assert.deepEqual(await calls(page, "select"), []);
  // A plain click on it selects; moving off hides it.
  await page.mouse.click(...at(6, 1));
  assert.deepEqual((await calls(page, "select"))[0], ["cell", 6, 1, false]);
  await page.mouse.move(...at(5, 5));
  await page.waitForFunction(() => document.querySelector(".link-hover").hidden);
  await browser.release(page);
});

test("a font change reports the cell size before the grid it changes, and repaints at the new size", async () => {
  const page = await ready();
  await page.evaluate(() => harness.view.setStyle({ font: { family: '"Gohu", monospace', px: 21, bundled: false, face: "GohuFont uni14 Nerd Font Mono" } }));
  const reports = await page.evaluate(() => harness.calls.filter((c) => ["cellPx", "resize", "redraw"].includes(c[0])));
  assert.deepEqual(reports.slice(0, 3), [["cellPx", 12, 24], ["resize", 62, 18], ["redraw"]]);
  await clear(page);
  await page.evaluate(() => harness.view.setStyle({ font: { family: '"Gohu", monospace', px: 21, bundled: false, face: "GohuFont uni14 Nerd Font Mono" } }));
  assert.deepEqual(await page.evaluate(() => harness.calls.filter((c) => c[0] !== "redraw")), [], "the same cell size reports nothing");
  const frames = makeFrames({ cols: 62, rows: 18, steps: [{ frame: { seq: 2, full: true } }] });
  await page.evaluate((f) => harness.feed(f), frames.map((f) => Array.from(f)));
  await page.evaluate(() => harness.nextPaint());
  assert.deepEqual(await page.evaluate(() => [harness.view.canvas.width, harness.view.canvas.height]), [62 * 12, 18 * 24]);
  // Unmounting a focused view reports the lost focus once.
  await page.evaluate(() => {
    harness.view.focus();
    harness.clear();
    harness.view.unmount();
    harness.view.unmount();
  });
  assert.deepEqual(await page.evaluate(() => harness.calls), [["focus", false]]);
  await browser.release(page);
});
