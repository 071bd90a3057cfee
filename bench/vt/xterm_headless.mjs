// The peer of the terminal core's throughput: @xterm/headless (measured
// against, never read) fed a file in 64 KiB writes, as the C++ side feeds
// ours and libvterm, with the same size and history. One untimed pass warms
// the JIT; then the mean milliseconds of the timed passes, each from the
// first write to the callback of the last, on stdout.
//
//   node xterm_headless.mjs <input file> <cols> <rows> <history> <passes>
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import headless from "@xterm/headless";

const [file, cols, rows, history, passes] = process.argv.slice(2);
const input = readFileSync(file, "latin1");  // bytes; the terminal takes them as UTF-8 below
const bytes = new Uint8Array(Buffer.from(input, "latin1"));
const READ = 64 << 10;
const term = new headless.Terminal({ cols: +cols, rows: +rows, scrollback: +history, allowProposedApi: true });

const pass = () => new Promise((done) => {
  for (let i = 0; i < bytes.length; i += READ) {
    const last = i + READ >= bytes.length;
    term.write(bytes.subarray(i, i + READ), last ? done : undefined);
  }
});

await pass();
let total = 0;
for (let i = 0; i < +passes; i++) {
  const t0 = performance.now();
  await pass();
  total += performance.now() - t0;
}
console.log((total / +passes).toFixed(3));
term.dispose();
