// Runs the frame maker, built from the terminal library, and answers its
// frames as Uint8Arrays: the page tests read the very bytes the app sends.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// The build names it; run by hand, the suites look in the default build folder.
export const frameMaker = process.env.OMBREL_FRAME_MAKER ?? join(resolve(here, "../../../../../build"), "bin", "term_frame_maker");

// `script` is the frame maker's JSON script; see frame_maker.cpp.
export function makeFrames(script) {
  if (!existsSync(frameMaker)) throw new Error(`${frameMaker} is not built; run make build first`);
  const out = execFileSync(frameMaker, { input: JSON.stringify(script) });
  const frames = [];
  for (let p = 0; p < out.length; ) {
    const n = out.readUInt32LE(p);
    frames.push(new Uint8Array(out.subarray(p + 4, p + 4 + n)));
    p += 4 + n;
  }
  return frames;
}
