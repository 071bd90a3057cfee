// The test page's side of the remote view suite: one RemoteView in the page,
// drawn with the props the test gives, reading its record as the drawer does,
// with the drawer's store of held typing and a record of the view's asks.
import { h, render } from 'preact';
import { HeldTyping, steppingProps } from '../../term/remote/held.js';
import { readRemotePanes } from '../../term/remote/panes.js';
import { useRealtimeToken } from '../../term/remote/realtime.js';
import { RemoteView } from '../../term/remote/view.jsx';

// Every WebSocket the page opens, with the events it had, so a test knows
// when the view has heard a close.
const sockets = [];
const PageSocket = window.WebSocket;
window.WebSocket = class extends PageSocket {
  constructor(url, protocols) {
    super(url, protocols);
    const record = { url, events: [] };
    sockets.push(record);
    this.addEventListener('open', () => record.events.push('open'));
    this.addEventListener('close', (e) => record.events.push(`close ${e.code}`));
  }
};

const root = document.getElementById('root');
const held = new HeldTyping();
const asks = [];
let shown = null;

function draw() {
  if (!shown) {
    render(null, root);
    return;
  }
  const remote = readRemotePanes(shown.record);
  useRealtimeToken(remote?.token ?? null);
  const line = remote?.lines.find((l) => l.terminal === shown.pane) ?? null;
  const ask = (what) => asks.push(what);
  const stepping = shown.agent ? steppingProps({ held, key: `m-1 ${shown.agent}`, pane: shown.pane, ask, redraw: draw }) : {};
  render(h(RemoteView, { pane: shown.pane, line, remote, focused: true, onFocus() {}, keyFilter: () => false, ask, ...stepping }), root);
}

window.remote = {
  asks,
  sockets,
  // `record` is what `kept_remote` would answer; `agent` the name of the
  // agent whose terminal it is, for stepping in.
  show(pane, record, agent) {
    shown = { pane, record, agent };
    draw();
  },
  hide() {
    shown = null;
    draw();
  },
};
