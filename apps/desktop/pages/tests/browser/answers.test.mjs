// The answer screens in chromium: confirm, takeover, unreachable and update,
// their commands and banners, and when removal is offered.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const T0 = Date.UTC(2026, 0, 1, 9);
const LINUX = { value: { app: 'Ombrel', version: '0.1.28', system: 'linux', follow: null } };
const UNREACHABLE = { screen: 'unreachable', origin: 'http://nas.local', words: 'Nothing answered at http://nas.local. Check that the server is on.', since: T0 };
const SERVERS = [
  { origin: 'http://nas.local', name: 'nas.local', first: true, helper: 'running' },
  { origin: 'https://work.example.org', name: 'Work', first: false, helper: 'running' },
];

const commandCalls = async (p) => (await p.calls())
  .filter((c) => !['app_info', 'screen_state', 'ombrels'].includes(c.cmd) && !c.cmd.startsWith('plugin:'));

test('each answer screen sends its two answers, and shows a failed one in a banner', async () => {
  const cases = [
    [{ screen: 'confirm', origin: 'http://nas:8080', name: 'Nas', path: null, adding: false }, 'Connect', 'Not now',
      [['confirm_link', { yes: true }], ['confirm_link', { yes: false }]]],
    [{ screen: 'takeover', kind: 'service', system: 'linux', error: null }, 'Let the app run it', 'Keep as it is',
      [['takeover_accept', null], ['takeover_keep', null]]],
    [{ screen: 'takeover', kind: 'terminal', system: 'linux', error: null }, 'Try again', 'Keep as it is',
      [['try_again', null], ['takeover_keep', null]]],
    [UNREACHABLE, 'Try again', 'Change server…', [['try_again', null], ['change_server', null]]],
    [{ screen: 'update', version: '0.2.0', current: '0.1.28', reason: 'Bad archive.', failed: true, restarting: false },
      'Try again', 'Not now', [['update_retry', null], ['update_later', null]]],
    [{ screen: 'update', version: '0.2.0', current: '0.1.28', reason: 'New cards.', failed: false, restarting: false },
      'Restart now', 'Tonight', [['update_restart', null], ['update_later', null]]],
  ];
  const p = await pages.open({ answers: { app_info: LINUX, screen_state: { hold: true } } });
  for (const [record, primary, secondary, sent] of cases) {
    await p.page.evaluate(() => { window.__fake.calls.length = 0; });
    await p.show(record);
    await p.answer(sent[0][0], { error: 'The helper refused.' });
    await p.page.getByRole('button', { name: primary, exact: true }).click();
    const banner = p.page.getByRole('alert');
    await banner.waitFor();
    assert.equal(await banner.textContent(), 'The helper refused.');
    await p.answer(sent[0][0], { value: null });
    await p.page.getByRole('button', { name: secondary, exact: true }).click();
    await banner.waitFor({ state: 'detached' });
    assert.deepEqual((await commandCalls(p)).map((c) => [c.cmd, c.args]), [sent[0], sent[1]], record.screen);
  }
  await p.close();
});

test('a server\'s words are shown as text, never as markup', async () => {
  const p = await pages.open({ answers: { screen_state: { value:
    { screen: 'confirm', origin: 'http://x', name: '<img src=x onerror=alert(1)><b>Evil</b>', path: null, adding: false } } } });
  const heading = p.page.getByRole('heading', { level: 1 });
  await heading.waitFor();
  assert.equal(await heading.textContent(), 'Connect to <img src=x onerror=alert(1)><b>Evil</b>?');
  assert.equal(await p.page.locator('.column img, .column b').count(), 0);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('a takeover shows its error at once and follows the follow view, blocked while the build cannot come', async () => {
  const record = { screen: 'takeover', kind: 'service', system: 'linux', error: 'The background helper could not be taken over' };
  const p = await pages.open({ answers: { app_info: LINUX, screen_state: { value: record } } });
  await p.page.getByRole('alert').filter({ hasText: 'The background helper could not be taken over' }).waitFor();
  await p.emit('ombrel:follow', { running: '1.1', wouldRun: null, expected: '1.3', behind: true, getting: false, problem: 'The download failed.' });
  await p.page.getByText('A background service set up from a terminal runs your agents on this computer, and keeps running them for now.').waitFor();
  assert.equal(await p.page.getByRole('button', { name: 'Let the app run it' }).count(), 0);
  assert.equal(await p.page.getByRole('button', { name: 'Keep as it is' }).count(), 1);
  await p.page.getByText("The app's helper is older, and the app cannot get your server's. The download failed. Nothing is taken over until it can.").waitFor();
  await p.emit('ombrel:follow', { running: '1.1', wouldRun: null, expected: '1.3', behind: true, getting: true, problem: null });
  await p.page.getByRole('button', { name: 'Let the app run it' }).waitFor();
  await p.page.getByText("The app is getting your server's helper first, and takes over only with it.").waitFor();
  await p.close();
});

test('an update that restarts shows the spinner and no buttons', async () => {
  const p = await pages.open({ answers: { screen_state: { value:
    { screen: 'update', version: '0.2.0', current: '0.1.28', reason: '', failed: false, restarting: true } } } });
  await p.page.getByRole('status', { name: 'Restarting for Ombrel 0.2.0…' }).waitFor();
  assert.equal(await p.page.locator('.column button').count(), 0);
  await p.close();
});

test('the unreachable screen offers the other servers, and removal only after two minutes', async () => {
  const p = await pages.open({ time: T0 + 119000, answers: { app_info: LINUX, screen_state: { value: UNREACHABLE }, ombrels: { value: SERVERS } } });
  await p.page.clock.runFor(100);
  const open = p.page.getByRole('button', { name: 'Open Work' });
  await open.waitFor();
  const remove = p.page.getByRole('button', { name: 'Remove this Ombrel…' });
  assert.equal(await remove.count(), 0, 'not at 119 s');
  assert.equal(await p.page.getByRole('button', { name: 'Open nas.local' }).count(), 0, 'not the server that is away');
  await p.page.clock.runFor(4800);
  assert.equal(await remove.count(), 0, 'not before the next tick');
  await p.page.clock.runFor(200);
  await remove.waitFor();
  await open.click();
  await remove.click();
  await p.page.getByRole('button', { name: 'Ombrels…' }).click();
  assert.deepEqual((await commandCalls(p)).map((c) => [c.cmd, c.args]), [
    ['open_ombrel', { origin: 'https://work.example.org' }],
    ['show_ombrels', { remove: 'http://nas.local' }],
    ['show_ombrels', null],
  ]);
  await p.close();
});

test('screenshots of the unreachable screen, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const p = await pages.open({ scheme, time: T0 + 180000, answers: { app_info: LINUX, screen_state: { value: UNREACHABLE }, ombrels: { value: SERVERS } } });
    await p.page.clock.runFor(5100);
    await p.page.getByRole('button', { name: 'Remove this Ombrel…' }).waitFor();
    await p.screenshot(`unreachable-${scheme}`);
    assert.deepEqual(await p.problems(), []);
    await p.close();
  }
});
