// Types every key of the xterm tables into a real xterm on the X server in
// DISPLAY (xdotool's keys, a separator key after each) and checks that xterm
// writes the bytes the tables say: once with xterm's default resources, once
// with metaSendsEscape for the Alt rows.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { XTERM_DIFFERENCES, XTERM_KEYS, XTERM_META_KEYS, shown } from "./xterm_keys.mjs";

// Menu, which no row types and the X server's keyboard map has (a key that
// xdotool must map first may come before xterm has read the new map): xterm
// writes it as CSI 29 ~.
const SEPARATOR = ["Menu", "\x1b[29~"];
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function until(test, what, ms = 20_000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (test()) return;
  throw new Error(`xterm: ${what} did not come in ${ms} ms`);
}

// What xterm writes for each row's keys, with `resources` (-xrm options).
async function typed(rows, resources) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "xterm-keys-"));
  const out = path.join(dir, "out");
  // The program in the xterm: the terminal raw, every byte as it is read into `out`.
  const program = `stty raw -echo && : > '${out}.ready' && exec cat > '${out}'`;
  const xterm = spawn("xterm", [...resources, "-geometry", "80x24+0+0", "-e", "sh", "-c", program], { stdio: "ignore" });
  try {
    await until(() => fs.existsSync(`${out}.ready`), "its shell");
    // Only a mapped window takes the focus: xterm's shell has written its mark
    // while its window may still be on its way to the screen (X then refuses
    // the focus with BadMatch).
    const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(xterm.pid)], { encoding: "utf8" }).trim().split("\n")[0];
    execFileSync("xdotool", ["windowfocus", "--sync", window]);
    // The separator first too: nothing comes before it.
    execFileSync("xdotool", ["key", "--delay", "10", SEPARATOR[0], ...rows.flatMap(([keys]) => [keys, SEPARATOR[0]])]);
    const parts = () => (fs.existsSync(out) ? fs.readFileSync(out, "utf8").split(SEPARATOR[1]) : []);
    await until(() => parts().length > rows.length + 1, `the bytes of ${rows.length} keys`);
    const [before, ...each] = parts();
    if (before !== "") throw new Error(`xterm: ${JSON.stringify(shown(before))} came before the keys`);
    return each.slice(0, rows.length);
  } finally {
    xterm.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const plain = [
  ...XTERM_KEYS,
  ...XTERM_DIFFERENCES.filter(([keys]) => !keys.includes("alt+")).map(([keys, bytes]) => [keys, bytes]),
  // xterm's own default for Alt: the character with its eighth bit set.
  ["alt+a", "\u00e1"],
];
const meta = [
  ...XTERM_META_KEYS,
  ...XTERM_DIFFERENCES.filter(([keys]) => keys.includes("alt+")).map(([keys, bytes]) => [keys, bytes]),
];
let wrong = 0;
for (const [rows, resources] of [[plain, []], [meta, ["-xrm", "XTerm*metaSendsEscape: true"]]]) {
  const got = await typed(rows, resources);
  rows.forEach(([keys, want], i) => {
    if (got[i] === want) return;
    wrong++;
    console.error(`${keys}${resources.length ? " (metaSendsEscape)" : ""}: xterm wrote ${JSON.stringify(shown(got[i]))}, the table says ${JSON.stringify(shown(want))}`);
  });
  console.log(`${rows.length} keys typed into xterm${resources.length ? " with metaSendsEscape" : ""}`);
}
process.exit(wrong === 0 ? 0 : 1);
