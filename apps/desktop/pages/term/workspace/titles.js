// What a remote pane is called in its tab's title: a lead and its computer,
// the title the workspace gives, or the folder and the computer.
import { computerStatus, terminalTitle } from "../texts.js";
import { computerOf, terminalOf } from "./record.js";

export function remoteTitle(w, pane) {
  const t = terminalOf(w, pane);
  const computer = computerStatus(computerOf(w, t?.machine_id)).name;
  if (t?.kind === "claude" && typeof t.lead === "string" && t.lead.trim()) return `${t.lead.trim()} · ${computer}`;
  if (t && t.kind !== "agent" && Object.hasOwn(t, "title")) return String(t.title ?? "").trim();
  const folder = String(t?.folder ?? "").split(/[\\/]/).filter(Boolean).at(-1);
  return `${folder || terminalTitle(t)} · ${computer}`;
}
