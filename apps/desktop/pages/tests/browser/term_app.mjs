// A fake of the app's side of the terminal page, until the kept-terminal and
// card-terminal commands exist: kept sessions with their own frame and
// message channels, the place's answer, the card terminal's channels and the
// terminal settings with their change event. It runs in the page beside the
// harness's fake app (`window.__fake`), answering the commands a test gave
// no answer for; every call is still logged there.
import { makeFrames } from '../frames/make_frames.mjs';

export const SETTINGS = {
  font_face: 'GohuFont uni14 Nerd Font Mono', font_size_px: 14, cursor: 'block', default_font_face: 'GohuFont uni14 Nerd Font Mono',
  profiles: [{ name: 'Default' }, { name: 'Zsh', shell: '/bin/zsh' }], active_profile: 'Default',
};
export const META = {
  path: '/home/mia/.config/vsl/terminal.json', font_min: 10, font_max: 36, font_default: 14,
  fonts: ['GohuFont uni14 Nerd Font Mono', 'DejaVu Sans Mono', 'Liberation Mono', 'Noto Mono', 'Hack', 'Inconsolata', 'Fira Mono', 'Source Code Pro'],
  cursors: ['block', 'underline', 'bar'],
};

// Runs in the page. `setup`: { place, settings, meta }.
function termApp(setup) {
  const fake = window.__fake;
  const app = {
    place: setup.place ?? { kind: 'drawer', shells: [], layout: null, unavailable: '', drawer: { open: true, full: false } },
    settings: setup.settings,
    meta: setup.meta,
    nextId: 101,
    sessions: {},
    card: null,
  };
  fake.app = app;
  const channel = (ref) => ({ ref, index: 0 });
  const deliver = (ch, message) => fake.push(ch.ref, { index: ch.index++, message });
  // A session's last frame is kept: the app sends a full frame to a view
  // that attaches.
  app.frame = (id, bytes) => {
    if (id === 'card') return deliver(app.card.frames, new Uint8Array(bytes));
    app.sessions[id].last = bytes;
    return deliver(app.sessions[id].frames, new Uint8Array(bytes));
  };
  app.msg = (id, msg) => deliver(id === 'card' ? app.card.msgs : app.sessions[id].msgs, msg);
  fake.handlers = {
    kept_place: () => JSON.parse(JSON.stringify(app.place)),
    kept_open: ({ cols, rows }) => {
      const id = app.nextId++;
      app.place.shells = [...(app.place.shells ?? []), { id, started: 1700000000 }];
      app.sessions[id] = { opened: { cols, rows } };
      return id;
    },
    kept_attach: ({ id, frames, msgs }) => {
      const session = { ...app.sessions[id], frames: channel(frames), msgs: channel(msgs) };
      app.sessions[id] = session;
      if (session.last) setTimeout(() => deliver(session.frames, new Uint8Array(session.last)), 0);
      return { id, title: (app.place.shells ?? []).find((sh) => sh.id === id)?.title ?? '' };
    },
    kept_layout: ({ layout }) => {
      app.place.layout = layout;
      return null;
    },
    term_attach: ({ frames, msgs }) => {
      app.card = { frames: channel(frames), msgs: channel(msgs) };
      return null;
    },
    term_settings_get: () => {
      if (!app.settings) throw 'The terminal settings could not be read.';
      return { settings: app.settings, meta: app.meta };
    },
    term_settings_set: ({ patch }) => {
      app.settings = { ...app.settings, ...patch };
      setTimeout(() => fake.emit('ombrel:term-settings', null), 0);
      return app.settings;
    },
  };
}

// Opens the terminal page in a web view labelled `label` with the fake app.
export function openTermPage(pages, { label = 'drawer-term', place, settings = SETTINGS, meta = META, ...rest } = {}) {
  return pages.open({ label, path: '/term.html', init: [termApp, { place, settings, meta }], ...rest });
}

// A full frame of `cols` × `rows` showing `text`, sequence `seq`.
export function screenFrame(text, { cols = 80, rows = 24, seq = 1 } = {}) {
  const [frame] = makeFrames({ cols, rows, steps: [{ feed: text }, { frame: { seq, full: true } }] });
  return [...frame];
}

// The calls of `cmd` the page made, their arguments only.
export async function argsOf(p, cmd) {
  return (await p.calls(cmd)).map((c) => c.args);
}

// Waits until the page listens for `event`: an event sent before that is lost.
export function waitListening(p, event) {
  return p.page.waitForFunction((e) => window.__fake.listeners.some((l) => l.event === e && l.live), event);
}

// Waits until the page has made `count` calls of `cmd`.
export function waitCalls(p, cmd, count = 1) {
  return p.page.waitForFunction(([c, n]) => window.__fake.calls.filter((x) => x.cmd === c).length >= n, [cmd, count]);
}
