// The drawer's side of the shared workspace: the workspace it last received,
// the merge into its layout, and the writes of its layout back in the
// workspace's terms, each sent once, with the drawer's own tabs carried into
// the workspace once per computer.
import { mergeWorkspace } from "./merge.js";
import { isLive, isWorkspace, matchSessions, sameLayout, workspaceForm } from "./record.js";

// The drawer trusts its own write this long, unless the workspace's version
// passes it: a workspace event that crosses a write must not undo the
// person's change on screen.
export const FRESH_WRITE_MS = 10_000;
// After a write with a layout the merge runs again, so a lost write is sent
// again while the workspace still differs.
export const REMERGE_MS = 10_500;
// A divider drag is written this long after its last move.
export const DRAG_WRITE_MS = 400;

// `drawer`:
//   call(cmd, args)       the page bridge's callApp
//   view()                { placeRead, layout, sessions: [{ id, started }],
//                           intents: Map } as the drawer has them now
//   setLayout(layout)     replaces the layout and saves it, without a write
//   forgetIntents(ids)
export function createWorkspaceSync(drawer) {
  let workspace = null;
  let carriedLayout = null;
  let carriedTo = [];
  let lastWrite = null;
  let lastSent = null;
  let saidWaiting = false;
  let sends = 0;
  let remergeTimer = null;
  let dragTimer = null;

  function current() {
    if (!isLive(workspace)) return null;
    if (lastWrite && lastWrite.version >= workspace.version && Date.now() - lastWrite.time <= FRESH_WRITE_MS) {
      return { ...workspace, layout: lastWrite.layout };
    }
    lastWrite = null;
    return workspace;
  }

  function write(layout, version, waiting) {
    if (!workspace) return;
    const text = JSON.stringify([version, layout, waiting]);
    if (text === lastSent) return;
    lastSent = text;
    saidWaiting = waiting;
    sends += 1;
    if (layout) {
      lastWrite = { version, layout, time: Date.now() };
      clearTimeout(remergeTimer);
      const mark = sends;
      remergeTimer = setTimeout(() => {
        remergeTimer = null;
        if (sends === mark) lastSent = null;
        merge();
      }, REMERGE_MS);
    }
    drawer.call("kept_workspace_write", { layout, version, waiting }).catch(() => {});
  }

  function merge() {
    const view = drawer.view();
    const w = current();
    if (!view.placeRead || !w) return;
    const out = mergeWorkspace({
      workspace: w, sessions: view.sessions, layout: view.layout, intents: view.intents,
      carried: { layout: carriedLayout, computers: carriedTo },
    });
    if (out.forget.length > 0) drawer.forgetIntents(out.forget);
    if (JSON.stringify(out.layout) !== JSON.stringify(view.layout)) drawer.setLayout(out.layout);
    if (out.write || out.waiting || saidWaiting) write(out.write, w.version, out.waiting);
    if (out.carried && !out.write && carriedLayout && !carriedTo.includes(w.here)) {
      carriedTo = [...carriedTo, w.here];
      drawer.call("kept_carried", { computer: w.here }).catch(() => {});
    }
  }

  function writeChange(layout) {
    const w = current();
    if (!w) return;
    const form = workspaceForm(layout, matchSessions(w, drawer.view().sessions));
    if (!sameLayout(form.layout, w.layout)) write(form.layout, w.version, false);
  }

  return {
    // The workspace last received, live or kept by the app; null before.
    workspace: () => workspace,
    current,
    merge,
    // The place's answer and the layout restored from it: the restored tabs
    // are offered once to the workspace; the app's kept workspace stands in
    // for names and titles until a live one comes.
    takePlace(place, restored) {
      carriedLayout = restored;
      carriedTo = Array.isArray(place.carried) ? place.carried.filter((c) => typeof c === "string") : [];
      if (isLive(workspace)) merge();
      else if (isWorkspace(place.workspace)) {
        workspace = { ...place.workspace, live: false };
        merge();
      }
    },
    // An "ombrel:workspace" payload; answers whether it was a workspace.
    take(payload) {
      if (!isWorkspace(payload)) return false;
      workspace = payload;
      merge();
      return true;
    },
    // A change of the person's; `delayed` for a divider drag.
    changed(layout, delayed = false) {
      if (!delayed) {
        writeChange(layout);
        return;
      }
      clearTimeout(dragTimer);
      dragTimer = setTimeout(() => {
        dragTimer = null;
        writeChange(drawer.view().layout);
      }, DRAG_WRITE_MS);
    },
    stop() {
      clearTimeout(remergeTimer);
      clearTimeout(dragTimer);
    },
  };
}
