// Mouse wheel reports for a host that sends mouse bytes itself.
import { MODE } from "./frame.js";

// The bytes of a "wheelup" or "wheeldown" report, or null: any other kind,
// and in the classic form a column or row beyond what one byte can carry.
export function encodeWheelReport(record, modes) {
  if (record.kind !== "wheelup" && record.kind !== "wheeldown") return null;
  const b = (record.kind === "wheelup" ? 64 : 65) + (record.shift ? 4 : 0) + (record.alt ? 8 : 0) + (record.ctrl ? 16 : 0);
  const x = Math.max(0, Math.floor(record.col)) + 1;
  const y = Math.max(0, Math.floor(record.row)) + 1;
  if (modes & MODE.mouseSgr) return `\x1b[<${b};${x};${y}M`;
  if (x > 223 || y > 223) return null;
  return "\x1b[M" + String.fromCharCode(32 + b, 32 + x, 32 + y);
}
