// The terminal page's main component: the kept terminals of its place (a
// card, or the drawer) in tabs and splits, the card's own terminal as the
// "Agent" tab in a card, the tab bar with its buttons and status line, the
// empty state, the notices of left shells, and the settings dialog and the
// command palette. In the drawer also the shared workspace, orders to the
// server's page and the panes of other computers' terminals.
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef } from "preact/hooks";
import { callApp, listenApp, webviewLabel } from "../lib/bridge.js";
import { Banner, Button, CommandPalette, IconButton, Tabs } from "../lib/ui/index.js";
import { CardTerminalView } from "./card_view.jsx";
import { mountKeyCatcher } from "./catcher.js";
import { keyCommand, paletteCommands, shortcutLabel } from "./commands.js";
import { inputHold } from "./hold.js";
import { HOLD_FULL_WORDS, KeptTerminalView, handHold } from "./kept_view.jsx";
import {
  AGENT, PROBE, addTab, allPanes, cycleTab, emptyLayout, focusPane, frontTab, isKeptPane, moveTab, nearestPane,
  panesOf, removePane, restoreLayout, roomForSplit, roomForTab, splitPane, tabHolding, tabTitle,
} from "./layout.js";
import { keysAreMac } from "./platform.js";
import { SizeProbe } from "./probe.jsx";
import { lineOf } from "./remote/panes.js";
import {
  onTerminalSettings, readTerminalSettings, saveTerminalSettings, settingsStore,
} from "./settings.js";
import { TerminalSettingsDialog } from "./settings_dialog.jsx";
import { Tree, withRatio } from "./split.jsx";
import { installTabDrag } from "./tab_drag.js";
import { emptyState, endedReason, leftShellNotice } from "./texts.js";
import { openInTab, remoteMenu } from "./workspace/menu.js";
import { closeOrder, createOrders } from "./workspace/orders.js";
import { createRemoteWants, wantedTerminals } from "./workspace/remote.js";
import { RemoteMenu } from "./workspace/remote_menu.jsx";
import { RemotePane } from "./workspace/remote_pane.jsx";
import { createWorkspaceSync } from "./workspace/sync.js";
import { remoteTitle } from "./workspace/titles.js";
import { applyZoom } from "./zoom.js";

export const SAVE_DELAY_MS = 400;
export const FIRST_DECISION_MS = 1500;
export const PROBE_WAIT_MS = 2000;
const FALLBACK_SIZE = { cols: 100, rows: 30 };
const SHORT_WINDOW_PX = 480;
const NO_SETTINGS = "This Ombrel app can't read the terminal's settings.";
const SETTINGS_PARTS = ["font", "size", "cursor", "new_tab_profile", "profiles"];
const NOT_SENT = "What was typed for it was not sent.";
const notSent = (words) => `${String(words).replace(/([^.!?])$/, "$1.")} ${NOT_SENT}`;
// The key catcher takes the focus, so it is in the page, but is never seen.
const CATCHER_STYLE = {
  position: "absolute", left: "0px", top: "0px", width: "1px", height: "1px", overflow: "hidden", opacity: 0,
  pointerEvents: "none",
};

// Once per page load the drawer opens a terminal by itself.
let openedByItself = false;
// Openings run one after another, page-wide.
let openings = Promise.resolve();

const errorText = (err) => String(err?.message ?? err);
const clipOf = (v) => (v?.area && v?.clip
  ? { x: v.area.x - v.clip.x, y: v.area.y - v.clip.y, width: v.area.width, height: v.area.height }
  : null);
const numericStart = (shell) => (typeof shell?.started === "number" ? shell.started : null);

function initialState(card) {
  return {
    // A card's "Agent" tab is in front from the start: what is typed before
    // the place is read steps into the card's terminal.
    place: null, layout: card ? { ...emptyLayout(), active: AGENT } : emptyLayout(), pending: null, titles: new Map(), clip: null, clipEvent: false,
    drawer: { open: true, full: false }, status: "", failure: "", ended: null, busy: !card,
    openedAt: new Map(), kept: new Map(), intents: new Map(), closed: new Set(), opened: new Map(),
    left: [], dialog: null, madeFull: false, settingsRead: null, placeRead: false, pendingOrder: null, remote: null, fromShell: false,
    typeahead: null,
  };
}

// Control+Shift+C or V: a terminal view's copy or paste key on every platform.
const clipboardKeyEvent = (command) => {
  const letter = command === "copy" ? "C" : "V";
  return new KeyboardEvent("keydown", { key: letter, code: `Key${letter}`, ctrlKey: true, shiftKey: true, cancelable: true });
};
// A key that went to a terminal view.
const inShell = (ev) => !!ev.target?.closest?.(".vsl-view, .term-agent");
// A key that went to no element in particular.
const toNothing = (ev) => ev.target === document.body || ev.target === document.documentElement;

export function TerminalArea() {
  const label = webviewLabel();
  const card = label === "card-term";
  const drawerTerm = label === "drawer-term";
  const mac = keysAreMac();
  const [, rerender] = useReducer((n) => n + 1, 0);
  const ref = useRef(null);
  if (ref.current === null) ref.current = initialState(card);
  const s = ref.current;
  const handles = useRef(new Map()).current;
  const saveTimer = useRef(null);
  const alive = useRef(true);
  const strip = useRef(null);
  const catcherBox = useRef(null);
  const catcher = useRef(null);
  const update = (change) => {
    Object.assign(s, change);
    if (alive.current) rerender();
  };

  const shown = () => s.pending ?? s.layout;
  const canOpen = () => s.place !== null && !s.place.unavailable;

  // The layout setters: setLayout only saves; changeLayout, for the
  // person's changes, also writes the drawer's layout to the workspace.
  const setLayout = (layout, delayed = false) => {
    update({ layout });
    clearTimeout(saveTimer.current);
    // A layout the app refuses is not kept; the person learns why.
    const send = () => callApp("kept_layout", { layout: s.layout }).catch((err) => update({ status: errorText(err) }));
    if (delayed) saveTimer.current = setTimeout(send, SAVE_DELAY_MS);
    else send();
  };
  const changeLayout = (layout, delayed = false) => {
    setLayout(layout, delayed);
    drawer?.sync.changed(layout, delayed);
  };

  // The drawer's workspace, orders and remote terminals.
  const drawerParts = useRef(undefined);
  if (drawerParts.current === undefined) {
    drawerParts.current = card ? null : {
      sync: createWorkspaceSync({
        call: callApp,
        view: () => ({
          placeRead: s.placeRead,
          layout: s.layout,
          sessions: [...s.kept].filter(([id]) => !s.closed.has(id)).map(([id, started]) => ({ id, started })),
          intents: s.intents,
        }),
        setLayout: (layout) => setLayout(layout),
        forgetIntents: (ids) => {
          const intents = new Map(s.intents);
          for (const id of ids) intents.delete(id);
          update({ intents });
        },
      }),
      orders: createOrders({
        call: callApp,
        show: ({ pending, status }) => update({
          ...(pending === undefined ? {} : { pendingOrder: pending }),
          ...(status === undefined ? {} : { status }),
        }),
      }),
      wants: createRemoteWants({ call: callApp, onState: (remote) => update({ remote }) }),
    };
  }
  const drawer = drawerParts.current;
  const mergeWorkspace = () => drawer?.sync.merge();

  function takePlace(place) {
    const titles = new Map(s.titles);
    for (const sh of place.shells ?? []) if (typeof sh.title === "string" && sh.title) titles.set(sh.id, sh.title);
    const kept = new Map();
    for (const sh of place.shells ?? []) kept.set(sh.id, numericStart(sh) ?? s.kept.get(sh.id) ?? null);
    return { titles, kept, left: Array.isArray(place.left) ? place.left : [] };
  }

  const shellIds = (place) => (place.shells ?? []).map((sh) => sh.id);

  // From now on the keys go into `hold`, for a terminal that has no view yet:
  // panes do not take the focus while it lasts.
  const holdKeys = (hold) => {
    catcher.current?.take(hold);
    update({ typeahead: hold });
  };
  // The hold went to its terminal: the panes take the focus again. A key
  // that still reaches the catcher goes through the hold to that terminal.
  const endHold = (hold) => {
    if (s.typeahead === hold) update({ typeahead: null });
  };
  // The hold's terminal will not come: what it held is forgotten, and the
  // focused pane takes the keys back.
  const dropHold = (hold) => {
    const dropped = hold.drop();
    const wasCatching = s.typeahead === hold;
    endHold(hold);
    if (catcher.current?.hold === hold) catcher.current.take(null);
    const front = s.layout.active === AGENT ? null : frontTab(s.layout);
    if (wasCatching && front && isKeptPane(front.focus)) handles.get(front.focus)?.focus();
    return dropped;
  };

  // Opening a kept terminal in a new tab or a split. What is typed from the
  // command on goes to it, held until it is attached (`hold`: the hold the
  // keys already go into, when there is one).
  function openTerminal(make, intent, hold = inputHold()) {
    holdKeys(hold);
    const run = () => new Promise((done) => {
      update({ busy: true, pending: make(s.layout, PROBE), probeSize: null });
      let settled = false;
      const timer = setTimeout(() => take(FALLBACK_SIZE), PROBE_WAIT_MS);
      function take(size) {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        s.probeSize = null;
        callApp("kept_open", size).then(
          (id) => {
            handHold(id, hold, handles.get(id));
            endHold(hold);
            update({ pending: null });
            const opened = new Map(s.opened).set(id, size);
            const closed = new Set(s.closed);
            closed.delete(id);
            update({
              opened, closed, status: "", failure: "", ended: null,
              openedAt: new Map(s.openedAt).set(id, Date.now()),
              kept: new Map(s.kept).set(id, null), intents: new Map(s.intents).set(id, intent),
            });
            setLayout(make(s.layout, id));
            mergeWorkspace();
            callApp("kept_place").then((place) => {
              const shell = (place?.shells ?? []).find((sh) => sh.id === id);
              if (numericStart(shell) === null || !s.kept.has(id)) return;
              update({ kept: new Map(s.kept).set(id, shell.started) });
              mergeWorkspace();
            }, () => {});
          },
          (err) => {
            const words = errorText(err);
            update({ pending: null, status: dropHold(hold) > 0 ? notSent(words) : words, failure: words });
          },
        ).finally(() => {
          update({ busy: false });
          done();
        });
      }
      s.probeSize = take;
    });
    openings = openings.then(run, run);
    return openings;
  }

  function closePane(id) {
    const kept = new Map(s.kept);
    kept.delete(id);
    const intents = new Map(s.intents);
    intents.delete(id);
    update({ kept, intents, closed: new Set(s.closed).add(id) });
    callApp("kept_close", { id }).catch(() => {});
    changeLayout(removePane(s.layout, id));
  }

  function gone(id, end) {
    const at = s.openedAt.get(id);
    const openedAt = new Map(s.openedAt);
    openedAt.delete(id);
    const reason = endedReason(end, at === undefined ? null : Date.now() - at, s.closed.has(id));
    const kept = new Map(s.kept);
    kept.delete(id);
    const intents = new Map(s.intents);
    intents.delete(id);
    // A pane that could not attach says what became of the keys it held.
    const lost = end?.how === "attach" && end.held > 0;
    const ended = lost ? { ...reason, words: notSent(end.words) } : reason;
    update({ openedAt, kept, intents, ended: reason.why === "closed" ? null : ended });
    if (lost) update({ status: notSent(end.words) });
    if (tabHolding(s.layout, id)) changeLayout(removePane(s.layout, id));
  }

  // The page's commands.
  function runCommand(command) {
    const layout = s.layout;
    const front = s.layout.active === AGENT ? null : frontTab(layout);
    switch (command) {
      case "new_tab":
        if (canOpen() && roomForTab(layout)) openTerminal(addTab, { kind: "tab" });
        return;
      case "split_right":
      case "split_down": {
        const dir = command === "split_right" ? "h" : "v";
        if (!canOpen() || !front || !roomForSplit(layout)) return;
        const at = front.focus;
        openTerminal((l, pane) => splitPane(l, at, dir, pane), { kind: "split", at, dir });
        return;
      }
      case "close_pane": {
        if (!front) return;
        if (isKeptPane(front.focus)) closePane(front.focus);
        const order = closeOrder(drawer?.sync.workspace(), front.focus);
        if (order) drawer.orders.send(order);
        return;
      }
      case "next_tab":
      case "prev_tab":
        changeLayout(cycleTab(layout, command === "next_tab" ? 1 : -1, card));
        return;
      case "open_in_velsar":
        if (front && isKeptPane(front.focus)) {
          callApp("kept_velsar", { id: front.focus }).then(() => update({ status: "" }), (err) => update({ status: errorText(err) }));
        }
        return;
      case "drawer_toggle":
        if (!card) callApp("drawer_ask", { what: "close" }).catch(() => {});
        return;
      case "drawer_full":
        if (!card) callApp("drawer_ask", { what: s.drawer.full ? "restore" : "full" }).catch(() => {});
        return;
      case "zoom_in":
      case "zoom_out":
      case "zoom_reset":
        applyZoom(command, settingsStore).catch((err) => update({ status: errorText(err) }));
        return;
      case "settings":
      case "palette":
        openDialog(command);
        return;
      case "copy":
      case "paste":
        // The focused view takes its own copy or paste key, so the palette
        // and the keys go one way.
        if (front && isKeptPane(front.focus)) handles.get(front.focus)?.key(clipboardKeyEvent(command));
        return;
      case "focus_left":
      case "focus_right":
      case "focus_up":
      case "focus_down": {
        const to = paneToward(command);
        if (to !== null) changeLayout(focusPane(s.layout, to));
      }
    }
  }

  // The pane a focus command moves to, or null when there is none that way.
  function paneToward(command) {
    const front = s.layout.active === AGENT ? null : frontTab(s.layout);
    if (!front) return null;
    const [dx, dy] = { focus_left: [-1, 0], focus_right: [1, 0], focus_up: [0, -1], focus_down: [0, 1] }[command];
    const panel = document.getElementById(`term-page-${front.key}`);
    const rects = panesOf(front.tree).map((pane) => {
      const el = panel?.querySelector(`[data-kept="${CSS.escape(String(pane))}"]`);
      const r = el?.getBoundingClientRect();
      return r ? { pane, x: r.x, y: r.y, width: r.width, height: r.height } : null;
    }).filter(Boolean);
    return nearestPane(rects, front.focus, dx, dy);
  }

  // A key the page's commands take; every other key goes on (to the shell
  // when a terminal has the focus). Alt with an arrow is the shell's when
  // there is no pane to move to.
  const keyFilter = (ev) => {
    const shell = inShell(ev);
    const command = keyCommand(ev, mac, shell);
    if (!command) return false;
    if (command.startsWith("focus_") && paneToward(command) === null) return false;
    ev.preventDefault();
    s.fromShell = shell;
    runCommand(command);
    return true;
  };

  // Dialogs.
  function openDialog(which, madeFull = false) {
    if (!card && !s.drawer.full && !madeFull && !s.madeFull && window.innerHeight < SHORT_WINDOW_PX) {
      s.madeFull = true;
      callApp("drawer_ask", { what: "full" }).catch(() => {});
    }
    if (madeFull) s.madeFull = true;
    if (which === "settings") {
      update({ dialog: "settings", settingsRead: null });
      readTerminalSettings().then((read) => {
        if (s.dialog !== "settings") return;
        if (!read) {
          update({ status: NO_SETTINGS });
          closeDialog();
          return;
        }
        update({ settingsRead: read });
      });
      return;
    }
    update({ dialog: which });
  }

  function closeDialog(chosen) {
    const wasFull = s.madeFull;
    update({ dialog: null, settingsRead: null, madeFull: false });
    // The shell takes the keys back at once, so keys typed as the dialog
    // closes reach it; a pane not yet shown takes them once it is drawn.
    // Not while the keys are held for a terminal still opening.
    const front = s.layout.active === AGENT ? null : frontTab(s.layout);
    if (front && isKeptPane(front.focus) && !s.typeahead) {
      const pane = handles.get(front.focus);
      if (pane) pane.focus();
      else requestAnimationFrame(() => s.typeahead || handles.get(front.focus)?.focus());
    }
    setTimeout(async () => {
      if (wasFull && chosen === "drawer_full") return;
      if (wasFull && chosen === "settings") {
        openDialog("settings", true);
        return;
      }
      if (wasFull) await callApp("drawer_ask", { what: "restore" }).catch(() => {});
      if (chosen) runCommand(chosen);
    }, 0);
  }

  // Follows the store while the settings dialog is open.
  useEffect(() => {
    if (s.dialog !== "settings") return undefined;
    return onTerminalSettings((settings) => {
      if (s.settingsRead) update({ settingsRead: { ...s.settingsRead, settings } });
    });
  }, [s.dialog]);

  // The hidden view that takes the keys of terminals still to come, from
  // the commit that first shows the page. Keys typed before the drawer's
  // first terminal is up are its own; when the drawer shows terminals it had
  // already, the focused one's.
  const startHold = useRef(null);
  useLayoutEffect(() => {
    catcher.current = mountKeyCatcher(catcherBox.current, (ev) => keyFilter(ev), () => update({ status: HOLD_FULL_WORDS }));
    if (!card && !openedByItself) {
      startHold.current = inputHold();
      holdKeys(startHold.current);
    }
    return () => catcher.current.stop();
  }, []);

  // Start.
  useEffect(() => {
    alive.current = true;
    let decisionTimer = null;
    let decided = false;
    const held = startHold.current;
    let startHanded = false;
    const handStartHold = () => {
      if (!held || startHanded) return;
      startHanded = true;
      const front = frontTab(s.layout);
      if (front && isKeptPane(front.focus)) {
        handHold(front.focus, held, handles.get(front.focus));
        endHold(held);
      } else dropHold(held);
    };
    const decide = () => {
      clearTimeout(decisionTimer);
      if (!alive.current || decided) return;
      decided = true;
      const place = s.place;
      if (place?.kind === "drawer" && !place.unavailable && !openedByItself && allPanes(s.layout).length === 0) {
        openedByItself = true;
        startHanded = held !== null;
        openTerminal(addTab, { kind: "tab" }, held ?? inputHold());
      } else {
        handStartHold();
        update({ busy: false });
      }
    };
    callApp("kept_place").then(
      (place) => {
        if (!alive.current) return;
        const clip = place?.clip && !s.clipEvent && drawerTerm ? clipOf(place.clip) : s.clip;
        update({
          place, drawer: place?.drawer ?? s.drawer, clip, ...takePlace(place ?? {}),
          layout: restoreLayout(place?.layout, shellIds(place ?? {}), card), placeRead: true,
        });
        if (place?.kind === "drawer" && drawer) drawer.sync.takePlace(place, s.layout);
        if (allPanes(s.layout).length > 0) handStartHold();
        // A workspace that brings terminals prevents the automatic one.
        if (card || !drawerTerm || drawer.sync.current()) decide();
        else decisionTimer = setTimeout(decide, FIRST_DECISION_MS);
      },
      (err) => {
        if (held) dropHold(held);
        update({ status: errorText(err), failure: errorText(err), busy: false });
      },
    );
    const unlisten = [
      listenApp("ombrel:drawer", (p) => update({ drawer: { open: p?.open === true, full: p?.full === true } })),
      listenApp("ombrel:kept-changed", () => {
        callApp("kept_place").then((place) => {
          if (!alive.current || !place) return;
          const taken = takePlace(place);
          const listed = new Set(shellIds(place));
          const closed = new Set([...s.closed].filter((id) => listed.has(id)));
          update({ ...taken, closed });
          if (place.kind === "drawer" && s.placeRead && drawer?.sync.current()) {
            mergeWorkspace();
            return;
          }
          const restored = restoreLayout(s.layout, shellIds(place), card);
          if (JSON.stringify(restored) !== JSON.stringify(s.layout)) changeLayout(restored);
        }, () => {});
      }),
    ];
    if (drawerTerm) {
      unlisten.push(
        listenApp("ombrel:drawer-clip", (p) => update({ clip: clipOf(p), clipEvent: true })),
        listenApp("ombrel:workspace", (p) => {
          if (drawer.sync.take(p) && s.placeRead) decide();
        }),
        listenApp("ombrel:remote", () => drawer.wants.read()),
        listenApp("ombrel:order-said", (p) => drawer.orders.said(p)),
      );
      drawer.wants.read();
    }
    return () => {
      alive.current = false;
      if (held && !startHanded) held.drop();
      clearTimeout(decisionTimer);
      drawer?.sync.stop();
      drawer?.orders.stop();
      for (const off of unlisten) off();
    };
  }, []);

  // Keys outside the terminal views. One that went to no element (the
  // page was clicked between its controls) is the terminal's that takes the
  // keys: one still opening, else the focused pane.
  useEffect(() => {
    const onKey = (ev) => {
      if (s.dialog) return;
      if (inShell(ev)) return;
      if (keyFilter(ev) || !toNothing(ev)) return;
      const front = s.layout.active === AGENT ? null : frontTab(s.layout);
      const pane = front && isKeptPane(front.focus) ? handles.get(front.focus) : null;
      if (s.typeahead) catcher.current?.key(ev);
      else if (pane) {
        pane.focus();
        pane.key(ev);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Tab dragging, on the bar whenever it is shown.
  const dragOff = useRef(null);
  const bar = useCallback((el) => {
    dragOff.current?.();
    dragOff.current = el
      ? installTabDrag(el, () => strip.current, (key, gap) => changeLayout(moveTab(s.layout, key, gap)))
      : null;
  }, []);

  const layout = shown();
  const front = layout.active === AGENT ? null : frontTab(layout);
  const agentFront = card && layout.active === AGENT;
  const focusOfFront = frontTab(layout)?.focus;
  const events = {
    onFocus: (id) => {
      if (frontTab(s.layout)?.focus !== id) changeLayout(focusPane(s.layout, id));
    },
    onTitle: (id, title) => update({ titles: new Map(s.titles).set(id, title) }),
    onGone: gone,
    keyFilter,
  };

  const showTabs = !card || (s.place !== null && (canOpen() || layout.tabs.length > 0));
  const showEmpty = !card && !s.busy && layout.tabs.length === 0 && (s.place !== null || s.failure);
  let emptyReason = null;
  if (showEmpty) {
    if (s.place?.unavailable) emptyReason = { why: "unavailable", words: s.place.unavailable };
    else if (s.failure) emptyReason = { why: "failed", words: s.failure };
    else emptyReason = s.ended ?? { why: "closed" };
  }
  const status = emptyReason && emptyReason.why !== "closed"
    ? (s.pendingOrder ?? "")
    : (s.status || s.pendingOrder || s.place?.unavailable || "");

  // Remote panes take their titles from the workspace.
  const workspace = drawer?.sync.workspace() ?? null;
  const titles = new Map(s.titles);
  for (const p of allPanes(layout)) if (typeof p === "string") titles.set(p, remoteTitle(workspace, p));
  const tabItems = [
    ...(card ? [{ value: AGENT, label: "Agent", panel: "term-page-agent" }] : []),
    ...layout.tabs.map((t, i) => ({ value: t.key, label: tabTitle(t, i, titles), panel: `term-page-${t.key}` })),
  ];
  const wanted = drawer ? wantedTerminals(workspace, layout) : [];
  useEffect(() => drawer?.wants.want(wanted));
  const menuGroups = drawer ? remoteMenu(workspace, s.layout) : [];
  const openHere = (terminal) => {
    const opened = openInTab(s.layout, terminal, workspace.here);
    if (opened.status) {
      update({ status: opened.status });
      return;
    }
    update({ status: "" });
    changeLayout(opened.layout);
  };

  async function emptyButton() {
    update({ ended: null });
    if (!canOpen()) {
      update({ busy: true });
      let place = null;
      try {
        place = await callApp("kept_place");
      } catch (err) {
        update({ failure: errorText(err) });
      }
      if (place) update({ place: s.place ? { ...s.place, unavailable: place.unavailable } : place });
      if (!place || place.unavailable) {
        update({ busy: false });
        return;
      }
    }
    openTerminal(addTab, { kind: "tab" });
  }

  const pane = (tab, frontKey) => (id) => {
    const isFront = tab.key === frontKey;
    const focused = isFront ? id === focusOfFront : id === tab.focus;
    if (id === PROBE) {
      return (
        <SizeProbe
          focused={focused}
          onSize={(size) => s.probeSize?.(size)}
          onFocus={() => s.typeahead && catcher.current?.take(s.typeahead)}
        />
      );
    }
    if (isKeptPane(id)) {
      return (
        <KeptTerminalView
          key={id}
          id={id}
          focused={focused}
          visible={isFront}
          events={events}
          handles={handles}
          opened={s.opened.get(id)}
          keysElsewhere={s.typeahead !== null}
        />
      );
    }
    return (
      <RemotePane
        key={id}
        pane={id}
        workspace={workspace}
        line={isFront && wanted.includes(id) ? lineOf(s.remote, id) : null}
        remote={s.remote}
        focused={focused}
        visible={isFront}
        onFocus={events.onFocus}
        keyFilter={keyFilter}
        ask={(what) => drawer.wants.ask(id, what)}
        redraw={() => alive.current && rerender()}
      />
    );
  };

  const drawerButtons = !card && (
    <>
      <IconButton
        icon={s.drawer.full ? "chevron-down" : "arrow-up"}
        label={s.drawer.full ? "Restore the terminals' height" : "Terminals to full height"}
        onClick={() => runCommand("drawer_full")}
      />
      <IconButton icon="close" label="Close the terminals" tooltip="Ctrl+`" onClick={() => runCommand("drawer_toggle")} />
    </>
  );

  const tabCount = layout.tabs.length + (card ? 1 : 0);
  const offers = {
    canOpen: canOpen(), roomForTab: roomForTab(s.layout), roomForSplit: roomForSplit(s.layout), tabCount,
    paneTab: front !== null, keptFocus: front !== null && isKeptPane(front.focus),
    closableFocus: front !== null && (isKeptPane(front.focus) || closeOrder(workspace, front.focus) !== null), drawer: !card,
    drawerFull: s.drawer.full && !s.madeFull,
  };
  const clipStyle = s.clip
    ? { left: `${s.clip.x}px`, top: `${s.clip.y}px`, width: `${s.clip.width}px`, height: `${s.clip.height}px` }
    : undefined;

  return (
    <div class="term-area" data-place={card ? "card" : "drawer"} style={clipStyle}>
      <div ref={catcherBox} class="term-catcher" aria-hidden="true" style={CATCHER_STYLE} />
      {!card && s.left.length > 0 && (
        <div class="term-left" data-left="">
          {s.left.map((l) => {
            const notice = leftShellNotice(l);
            const answer = (keep) => {
              update({ left: s.left.filter((x) => x !== l) });
              callApp("kept_left", { id: l.id, keep }).then(() => update({ status: "" }), (err) => update({ status: errorText(err) }));
            };
            return (
              <Banner key={l.id} status="warning" title={notice.title} description={notice.description}>
                <Button variant="primary" size="small" onClick={() => answer(true)}>Move to the drawer</Button>
                <Button variant="secondary" size="small" onClick={() => answer(false)}>Close it</Button>
              </Banner>
            );
          })}
        </div>
      )}
      {showTabs && (
        <div ref={bar} class="term-tabs">
          <Tabs
            stripRef={strip}
            size="small"
            label="Terminals"
            items={tabItems}
            value={layout.active}
            onChange={(key) => changeLayout({ ...s.layout, active: key })}
          />
          {canOpen() && (
            <IconButton
              icon="plus"
              label={card ? "New terminal in this card's folder" : "New terminal"}
              tooltip={shortcutLabel("new_tab", mac)}
              onClick={() => runCommand("new_tab")}
            />
          )}
          {menuGroups.length > 0 && (
            <RemoteMenu groups={menuGroups} onOrder={(entry) => drawer.orders.send(entry)} onOpen={openHere} />
          )}
          <span class="term-gap" />
          {status && <span class="term-status" title={status}>{status}</span>}
          {canOpen() && !agentFront && front && isKeptPane(front.focus) && (
            <IconButton
              icon="arrow-out"
              label="Open in Velsar"
              tooltip={shortcutLabel("open_in_velsar", mac)}
              onClick={() => runCommand("open_in_velsar")}
            />
          )}
          {drawerButtons}
        </div>
      )}
      {s.dialog === "settings" && s.settingsRead && (
        <TerminalSettingsDialog
          settings={s.settingsRead.settings}
          meta={s.settingsRead.meta}
          save={saveTerminalSettings}
          parts={SETTINGS_PARTS}
          width={Math.max(280, Math.min(460, window.innerWidth - 32))}
          onClose={() => closeDialog()}
        />
      )}
      {s.dialog === "palette" && (
        <CommandPalette
          commands={paletteCommands(mac, offers, s.fromShell)}
          shellKeys={s.fromShell}
          onKeyDown={(ev) => {
            if (keyCommand(ev, mac, s.fromShell) === "palette") {
              // Closed here, the key must not reach the window's handler,
              // which would open the palette again.
              ev.preventDefault();
              ev.stopPropagation();
              closeDialog();
            }
          }}
          onClose={(chosen) => closeDialog(chosen)}
        />
      )}
      <div class="term-body">
        {emptyReason && (() => {
          const { line, button } = emptyState(emptyReason);
          return (
            <div class="term-empty" data-empty={emptyReason.why}>
              {line && <div class="term-empty-line">{line}</div>}
              <Button variant={line ? "primary" : "secondary"} size="small" onClick={emptyButton}>{button}</Button>
            </div>
          );
        })()}
        {card && (
          <div id="term-page-agent" role="tabpanel" class="term-page" data-front={agentFront ? "" : undefined}>
            <CardTerminalView active={agentFront} keyFilter={keyFilter} onClip={(area, clip) => update({ clip: clipOf({ area, clip }) })} />
          </div>
        )}
        {[...layout.tabs].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0)).map((tab) => (
          <div
            key={tab.key}
            id={`term-page-${tab.key}`}
            role="tabpanel"
            class="term-page"
            data-front={tab.key === layout.active ? "" : undefined}
          >
            <Tree
              node={tab.tree}
              pane={pane(tab, layout.active)}
              onRatio={(path, ratio) => {
                const t = s.layout.tabs.find((x) => x.key === tab.key);
                if (!t) return;
                const tabs = s.layout.tabs.map((x) => (x === t ? { ...t, tree: withRatio(t.tree, path, ratio) } : x));
                changeLayout({ ...s.layout, tabs }, true);
              }}
            />
          </div>
        ))}
      </div>
    </div>
  );
}
