// The page bridge: the only code of a page that touches the framework's
// page-side IPC object. Through it a page calls the app's commands, listens
// to its events, learns its window's and web view's labels and opens message
// channels. Both pages carry this module as it is.

const OUTSIDE = 'This page runs only inside the Ombrel app.';

const ipc = () => globalThis.__FRAMEWORK__;

// A promise of the command's answer, rejected with the command's own error
// text. A command called without arguments is passed none.
export function callApp(command, args) {
  const fw = ipc();
  if (!fw) return Promise.reject(new Error(OUTSIDE));
  return args === undefined ? fw.invoke(command) : fw.invoke(command, args);
}

// Calls `handler` with the payload of every event named `event`, addressed
// to any window. Answers a remover; failures to listen or unlisten are
// silent, since the pages also poll what they listen to.
export function listenApp(event, handler) {
  const fw = ipc();
  if (!fw) return () => {};
  const callback = fw.transformCallback((delivered) => handler(delivered.payload));
  const listening = fw.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback });
  listening.catch(() => {});
  return () => {
    listening
      .then((eventId) => fw.invoke('plugin:event|unlisten', { event, eventId }))
      .catch(() => {});
  };
}

export function windowLabel() {
  return ipc()?.metadata?.currentWindow?.label ?? 'main';
}

export function webviewLabel() {
  return ipc()?.metadata?.currentWebview?.label ?? '';
}

// Registers a channel and answers the reference to pass as a command
// argument. Messages reach `onMessage` strictly in index order, each once,
// however the app's deliveries were ordered; the end mark is ignored.
export function openChannel(onMessage) {
  const fw = ipc();
  if (!fw) throw new Error(OUTSIDE);
  let next = 0;
  const early = new Map();
  const callback = fw.transformCallback((delivered) => {
    if (delivered.end === true) return;
    early.set(delivered.index, delivered.message);
    while (early.has(next)) {
      const message = early.get(next);
      early.delete(next);
      next += 1;
      onMessage(message);
    }
  });
  return `__CHANNEL__:${callback}`;
}
