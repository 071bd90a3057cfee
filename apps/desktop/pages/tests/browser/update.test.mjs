// The update window in chromium: its texts by kind, polling and the
// person's choices.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const T0 = Date.UTC(2026, 0, 1);
const LINUX = { value: { app: 'Ombrel', version: '0.1.28', system: 'linux', follow: null } };
const WINDOWS = { value: { app: 'Ombrel', version: '0.1.28', system: 'windows', follow: null } };
const view = (check, extra = {}) => ({ current: '0.1.28', check, helper: null, moveTo: null, ...extra });

test('with no answer the window is checking, with only a Close button in its bar on Windows and none on Linux', async () => {
  for (const [facts, buttons] of [[WINDOWS, ['Close']], [LINUX, []]]) {
    const p = await pages.open({ label: 'update', answers: { app_info: facts, update_state: { hold: true } } });
    await p.page.getByRole('status', { name: 'Checking for updates…' }).waitFor();
    await p.page.locator(`.bar[data-system=${facts.value.system}]`).waitFor();
    assert.deepEqual(await p.page.locator('button').evaluateAll((b) => b.map((e) => e.getAttribute('aria-label'))), buttons);
    assert.equal((await p.calls('screen_state')).length, 0, 'the update window does not follow the screen');
    await p.close();
  }
});

test('the view follows the poll every 3000 ms and the event', async () => {
  const p = await pages.open({ label: 'update', time: T0, answers: { update_state: { value: view({ kind: 'getting', version: '0.2.0' }) } } });
  await p.page.getByRole('heading', { name: 'Getting Ombrel 0.2.0…' }).waitFor();
  await p.page.getByText('This is Ombrel 0.1.28.').waitFor();
  await p.emit('ombrel:update', view({ kind: 'failed', version: null, reason: 'Nothing answered.' }));
  await p.page.getByRole('heading', { name: "Couldn't check for updates" }).waitFor();
  await p.answer('update_state', { value: view({ kind: 'upToDate', version: '0.1.28' }, { helper: 'Helper 4. Your server runs 5.', moveTo: '5' }) });
  await p.page.clock.runFor(3000);
  await p.page.getByRole('heading', { name: 'Ombrel is up to date (0.1.28)' }).waitFor();
  assert.deepEqual(await p.page.locator('.column p').allTextContents(),
    ['Helper 4. Your server runs 5.', 'Working agents carry on; Ombrel pauses for a few seconds while it restarts.']);
  assert.equal((await p.calls('update_state')).length, 2);
  await p.page.getByRole('button', { name: 'Move helper now' }).click();
  await p.page.clock.runFor(0);
  assert.deepEqual((await p.calls()).filter((c) => c.cmd === 'helper_move_now' || c.cmd === 'update_state').map((c) => c.cmd),
    ['update_state', 'update_state', 'helper_move_now', 'update_state']);
  await p.close();
});

test('Tonight closes the window only after update_later has answered, and not when it fails', async () => {
  const p = await pages.open({ label: 'update', answers: { app_info: LINUX, update_state: { value: view({ kind: 'ready', version: '0.2.0' }) },
    update_later: { hold: true } } });
  await p.page.getByRole('button', { name: 'Tonight' }).click();
  await p.page.waitForFunction(() => window.__fake.held.some((h) => h.cmd === 'update_later'));
  assert.equal((await p.calls('plugin:window|close')).length, 0);
  await p.settle('update_later', { value: null });
  await p.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'plugin:window|close'));
  assert.deepEqual(await p.calls('plugin:window|close'), [{ cmd: 'plugin:window|close', args: { label: 'update' } }]);

  await p.answer('update_later', { error: 'The update is gone.' });
  await p.page.getByRole('button', { name: 'Tonight' }).click();
  await p.page.getByRole('alert').filter({ hasText: 'The update is gone.' }).waitFor();
  assert.equal((await p.calls('plugin:window|close')).length, 1);
  await p.answer('update_restart', { error: 'No new Ombrel is ready yet.' });
  await p.page.getByRole('button', { name: 'Restart now' }).click();
  await p.page.getByRole('alert').filter({ hasText: 'No new Ombrel is ready yet.' }).waitFor();
  await p.close();
});
