// The page bridge against a stand-in for the framework's IPC object.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { callApp, listenApp, openChannel, webviewLabel, windowLabel } from '../../lib/bridge.js';

// A recording IPC object: invocations are logged and answered by `answer`.
function fakeIpc(answer = () => Promise.resolve(null), metadata) {
  const callbacks = new Map();
  let next = 7;
  const ipc = {
    calls: [],
    callbacks,
    invoke(...call) { ipc.calls.push(call); return answer(...call); },
    transformCallback(fn) { callbacks.set(next, fn); return next++; },
    metadata,
  };
  globalThis.__FRAMEWORK__ = ipc;
  return ipc;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => { delete globalThis.__FRAMEWORK__; });

test('outside the app the bridge says so, and listening does nothing', async () => {
  await assert.rejects(callApp('app_info'), { message: 'This page runs only inside the Ombrel app.' });
  assert.throws(() => openChannel(() => {}), { message: 'This page runs only inside the Ombrel app.' });
  const remove = listenApp('ombrel:screen', () => assert.fail('no handler outside the app'));
  remove();
  assert.equal(windowLabel(), 'main');
  assert.equal(webviewLabel(), '');
  await callApp('x').catch((e) => assert.equal(String(e), 'Error: This page runs only inside the Ombrel app.'));
});

test('commands pass their arguments, or none, and settle as the app answers', async () => {
  const ipc = fakeIpc((cmd) => (cmd === 'bad' ? Promise.reject('The helper refused.') : Promise.resolve({ cmd })));
  assert.deepEqual(await callApp('screen_state'), { cmd: 'screen_state' });
  assert.deepEqual(await callApp('open_ombrel', { origin: 'http://nas' }), { cmd: 'open_ombrel' });
  await assert.rejects(callApp('bad', {}), (e) => e === 'The helper refused.');
  assert.deepEqual(ipc.calls, [['screen_state'], ['open_ombrel', { origin: 'http://nas' }], ['bad', {}]]);
});

test('labels come from the metadata', () => {
  fakeIpc(undefined, { currentWindow: { label: 'update' }, currentWebview: { label: 'drawer-term' } });
  assert.equal(windowLabel(), 'update');
  assert.equal(webviewLabel(), 'drawer-term');
  fakeIpc(undefined, {});
  assert.equal(windowLabel(), 'main');
  assert.equal(webviewLabel(), '');
});

test('a listener gets payloads; its remover unlistens once the listen has answered', async () => {
  let answerListen;
  const ipc = fakeIpc((cmd) => (cmd === 'plugin:event|listen'
    ? new Promise((resolve) => { answerListen = resolve; })
    : Promise.reject('unlisten failed')));
  const payloads = [];
  const remove = listenApp('ombrel:screen', (p) => payloads.push(p));
  const [[cmd, args]] = ipc.calls;
  assert.equal(cmd, 'plugin:event|listen');
  assert.deepEqual(args, { event: 'ombrel:screen', target: { kind: 'Any' }, handler: 7 });
  remove();
  remove();
  ipc.callbacks.get(7)({ event: 'ombrel:screen', id: 3, payload: { screen: 'loading' } });
  assert.deepEqual(payloads, [{ screen: 'loading' }], 'events before the listen answer still arrive');
  await settle();
  assert.equal(ipc.calls.length, 1, 'nothing is unlistened before the event id is known');
  answerListen(41);
  await settle();
  assert.deepEqual(ipc.calls.slice(1), [
    ['plugin:event|unlisten', { event: 'ombrel:screen', eventId: 41 }],
    ['plugin:event|unlisten', { event: 'ombrel:screen', eventId: 41 }],
  ]);
});

test('a failed listen is silent', async () => {
  fakeIpc(() => Promise.reject('Command plugin:event|listen not allowed by ACL'));
  const remove = listenApp('ombrel:focus', () => {});
  remove();
  await settle();
});

test('channel messages reach the page in index order, each once', () => {
  const ipc = fakeIpc();
  const got = [];
  const ref = openChannel((m) => got.push(m));
  assert.equal(ref, '__CHANNEL__:7');
  const deliver = ipc.callbacks.get(7);
  deliver({ end: true });
  deliver({ index: 2, message: 'c' });
  deliver({ index: 0, message: 'a' });
  assert.deepEqual(got, ['a']);
  deliver({ index: 1, message: 'b' });
  assert.deepEqual(got, ['a', 'b', 'c']);
  deliver({ index: 1, message: 'again' });
  deliver({ index: 4, message: 'e' });
  deliver({ index: 4, message: 'e2' });
  deliver({ index: 3, message: { d: [1] } });
  assert.deepEqual(got, ['a', 'b', 'c', { d: [1] }, 'e2']);
});
