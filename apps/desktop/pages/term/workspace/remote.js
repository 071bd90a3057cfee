// The drawer's remote terminals: the remote-panes settings it last read, and
// telling the server's page which terminals the front tab wants to watch.
import { frontTab, panesOf } from "../layout.js";
import { lineOf, readRemotePanes } from "../remote/panes.js";
import { useRealtimeToken } from "../remote/realtime.js";
import { computerOf, terminalOf } from "./record.js";

// The text panes of the front tab whose terminal and computer the workspace
// knows, whose computer is online and allows remote terminals; sorted.
export function wantedTerminals(w, layout) {
  const front = frontTab(layout);
  if (!w || !front) return [];
  return panesOf(front.tree)
    .filter((p) => {
      if (typeof p !== "string") return false;
      const c = computerOf(w, terminalOf(w, p)?.machine_id);
      return c !== null && c.online === true && c.remote !== false;
    })
    .sort();
}

// `onState(record)` takes each new `RemotePanes` record (null for none).
export function createRemoteWants({ call, onState }) {
  let state = null;
  let wanted = [];
  let told = null;
  let missingTold = null;
  let stateTold = null;
  const tell = (ask) => call("kept_remote_want", { terminals: wanted, ask }).catch(() => {});
  return {
    state: () => state,
    // At the start and on "ombrel:remote".
    read() {
      call("kept_remote").then((answer) => {
        state = readRemotePanes(answer);
        useRealtimeToken(state?.token ?? null);
        onState(state);
      }, () => {});
    },
    // The wanted list as the drawer now draws it: told when it changes, and
    // again while some of it has no line, whenever the settings or those
    // terminals change. Settings that come back the same are no change, so
    // a page that answers every want alike is not asked over and over.
    want(list) {
      wanted = list;
      const key = list.join(",");
      const missing = list.filter((t) => !lineOf(state, t)).join(",");
      const settings = JSON.stringify(state);
      const again = missing !== "" && (settings !== stateTold || missing !== missingTold);
      if (key !== told || again) tell(null);
      told = key;
      missingTold = missing;
      stateTold = settings;
    },
    // A remote view's ask: "ticket", "pass" or "step_in".
    ask(terminal, what) {
      tell({ terminal, what });
    },
  };
}
