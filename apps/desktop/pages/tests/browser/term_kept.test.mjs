// Kept terminal panes of the terminal page with the fake app: one settings
// read for every early reader, the opened-size rule with one resize in
// flight, detach before attach when a pane is shown anew, and how a
// session's end is reported and worded.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';
import { argsOf, openTermPage, screenFrame, waitCalls } from './term_app.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const place = (shells, layout = null) => ({
  kind: 'drawer', shells: shells.map((id) => ({ id, started: 1700000000, title: '' })), layout, unavailable: '',
  drawer: { open: true, full: false },
});
const twoFrames = (p) => p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const ofSession = (calls, id) => calls.filter((c) => c.args?.id === id);
// The font is in place for a view once it restyled twice and asked for redraws.
const fontInPlace = (p, id, count = 2) => p.page.waitForFunction(([i, n]) =>
  window.__fake.calls.filter((c) => c.cmd === 'kept_redraw' && c.args.id === i).length >= n, [id, count]);

test('two views reading the settings at start cause one term_settings_get', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([5, 6]) });
  await waitCalls(p, 'kept_attach', 2);
  await fontInPlace(p, 5);
  await fontInPlace(p, 6);
  assert.equal((await p.calls('term_settings_get')).length, 1);
  assert.deepEqual((await argsOf(p, 'kept_attach')).map((a) => a.id).sort(), [5, 6]);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('the size the page opened a session with is not sent again; a burst of resizes sends the first and the last', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([]) });
  await waitCalls(p, 'kept_open');
  const [opened] = await argsOf(p, 'kept_open');
  assert.ok(opened.cols > 2 && opened.rows > 1, JSON.stringify(opened));
  await waitCalls(p, 'kept_attach');
  await fontInPlace(p, 101);
  await twoFrames(p);
  assert.deepEqual(await argsOf(p, 'kept_resize'), [], 'the opened size itself');

  await p.answer('kept_resize', { hold: true });
  const sizes = [{ width: 700, height: 600 }, { width: 640, height: 560 }, { width: 600, height: 500 }];
  for (const viewport of sizes) {
    await p.page.setViewportSize(viewport);
    await twoFrames(p);
  }
  const first = await argsOf(p, 'kept_resize');
  assert.equal(first.length, 1, 'one call in flight');
  await p.answer('kept_resize', undefined);
  await p.settle('kept_resize', { value: null });
  await waitCalls(p, 'kept_resize', 2);
  await twoFrames(p);
  const all = await argsOf(p, 'kept_resize');
  assert.equal(all.length, 2);
  assert.ok(all[1].cols < all[0].cols && all[1].rows < all[0].rows, JSON.stringify(all));
  await p.close();
});

test('a pane shown anew detaches before it attaches again', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([5]), answers: { kept_detach: { hold: true } } });
  await waitCalls(p, 'kept_attach');
  await fontInPlace(p, 5);
  // Splitting the pane draws it anew inside the split.
  await p.page.keyboard.press('Control+Shift+D');
  await waitCalls(p, 'kept_detach');
  await waitCalls(p, 'kept_open');
  await waitCalls(p, 'kept_attach', 2);
  await twoFrames(p);
  const before = ofSession(await p.calls(), 5).map((c) => c.cmd).filter((c) => c === 'kept_attach' || c === 'kept_detach');
  assert.deepEqual(before, ['kept_attach', 'kept_detach'], 'the new attach waits for the detach');
  await p.settle('kept_detach', { value: null });
  await p.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'kept_attach' && c.args.id === 5).length === 2);
  const order = ofSession(await p.calls(), 5).map((c) => c.cmd).filter((c) => c === 'kept_attach' || c === 'kept_detach');
  assert.deepEqual(order, ['kept_attach', 'kept_detach', 'kept_attach']);
  assert.equal(await p.page.locator('.term-split[data-dir=h] [data-kept]').count(), 2);
  await p.close();
});

test('how a session ends decides what the drawer says', async () => {
  // [messages, empty-state reason, line, button]
  const cases = [
    [[{ t: 'gone' }, { t: 'exit', code: 1 }], 'host', "The terminal's host stopped.", 'Try again'],
    [[{ t: 'shell', program: true }, { t: 'exit', code: 0 }], 'exited',
      'The terminal ended while a program ran in it (exit code 0).', 'Try again'],
    [[{ t: 'exit', code: 2 }], 'exited', 'The terminal ended (exit code 2).', 'Try again'],
    [[{ t: 'exit' }], 'exited', 'The terminal ended.', 'Try again'],
    [[{ t: 'exit', code: 0 }], 'closed', null, 'New terminal'],
  ];
  for (const [messages, why, line, button] of cases) {
    const p = await openTermPage(pages, { label: 'drawer', place: place([5]) });
    await waitCalls(p, 'kept_attach');
    for (const m of messages) await p.page.evaluate((msg) => window.__fake.app.msg(5, msg), m);
    const empty = p.page.locator(`.term-empty[data-empty="${why}"]`);
    await empty.waitFor();
    assert.equal(await empty.locator('.term-empty-line').count(), line ? 1 : 0);
    if (line) assert.equal(await empty.locator('.term-empty-line').textContent(), line);
    assert.equal(await empty.locator('button').textContent(), button);
    assert.deepEqual(await argsOf(p, 'kept_close'), [], 'an ended session is not closed by the page');
    await p.close();
  }
});

test('a failed attach says why, and a session that ends at once closed as soon as it started', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([5]), answers: { kept_attach: { error: 'Error: That shell is gone: refused' } } });
  const empty = p.page.locator('.term-empty[data-empty=attach] .term-empty-line');
  await empty.waitFor();
  assert.equal(await empty.textContent(), 'The terminal could not be shown: That shell is gone: refused');

  await p.answer('kept_attach', undefined);
  await p.page.getByRole('button', { name: 'Try again' }).click();
  await waitCalls(p, 'kept_attach', 2);
  const [{ id }] = (await argsOf(p, 'kept_open'));
  assert.equal(id, undefined, 'kept_open carries only the size');
  await p.page.evaluate(() => window.__fake.app.msg(101, { t: 'exit', code: 0 }));
  await p.page.locator('.term-empty[data-empty=ended]').waitFor();
  assert.equal(await p.page.locator('.term-empty-line').textContent(), 'The terminal closed as soon as it started.');
  await p.close();
});

test('a kept pane shows its frames, types into its session and takes its title', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([5]) });
  await waitCalls(p, 'kept_attach');
  await fontInPlace(p, 5);
  await p.page.evaluate((f) => window.__fake.app.frame(5, f), screenFrame('mia@box:~$ echo hi\r\nhi\r\nmia@box:~$ '));
  await p.page.evaluate(() => window.__fake.app.msg(5, { t: 'title', title: 'mia@box: ~' }));
  await p.page.getByRole('tab', { name: 'mia@box: ~' }).waitFor();
  await p.page.keyboard.type('ls');
  await p.page.keyboard.press('Enter');
  await p.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'kept_write').length >= 3);
  assert.deepEqual((await argsOf(p, 'kept_write')).map((a) => [a.id, a.data]), [[5, 'l'], [5, 's'], [5, '\r']]);
  await waitCalls(p, 'kept_ack');
  assert.deepEqual((await argsOf(p, 'kept_ack'))[0], { id: 5, seq: 1 });
  await p.screenshot('term-kept-pane');
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('a pane whose host stops reading says so until the host reads again', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([5]) });
  await waitCalls(p, 'kept_attach');
  await fontInPlace(p, 5);
  await p.page.evaluate((f) => window.__fake.app.frame(5, f), screenFrame('mia@box:~$ '));
  await p.page.evaluate(() => window.__fake.app.msg(5, { t: 'stuck', stuck: true }));
  const words = p.page.locator('.term-kept[data-kept="5"][data-stuck] .term-stuck');
  await words.waitFor();
  assert.equal(await words.textContent(), "This terminal's host is not reading: what you type does not reach it.");
  await p.screenshot('term-kept-stuck');
  await p.page.evaluate(() => window.__fake.app.msg(5, { t: 'stuck', stuck: false }));
  await words.waitFor({ state: 'detached' });
  assert.equal(await p.page.locator('.term-kept[data-stuck]').count(), 0);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

// The page never reads the clipboard itself: a paste key asks the app, and
// keys typed while the app reads it follow the paste; a paste the app cannot
// make is said over the pane, and the keys after it still reach the session.
test('a paste key asks the app for the clipboard, and keys typed meanwhile follow the paste', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([5]), answers: { kept_paste: { hold: true } } });
  await waitCalls(p, 'kept_attach');
  await fontInPlace(p, 5);
  await p.page.evaluate((f) => window.__fake.app.frame(5, f), screenFrame('mia@box:~$ '));
  await p.page.keyboard.press('Control+Shift+V');
  await waitCalls(p, 'kept_paste');
  await p.page.keyboard.type('ab');
  await twoFrames(p);
  assert.deepEqual(await argsOf(p, 'kept_paste'), [{ id: 5 }]);
  assert.deepEqual(await argsOf(p, 'kept_write'), [], 'typed keys wait for the paste');
  await p.settle('kept_paste', { value: null });
  await p.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'kept_write').length >= 2);
  const order = ofSession(await p.calls(), 5).map((c) => c.cmd).filter((c) => c === 'kept_paste' || c === 'kept_write');
  assert.deepEqual(order, ['kept_paste', 'kept_write', 'kept_write']);
  assert.deepEqual((await argsOf(p, 'kept_write')).map((a) => a.data), ['a', 'b']);

  await p.answer('kept_paste', { error: 'The clipboard holds no text.' });
  await p.page.waitForTimeout(300);
  await p.page.keyboard.press('Shift+Insert');
  const notice = p.page.locator('.term-kept[data-kept="5"] .term-notice');
  await notice.waitFor();
  assert.equal(await notice.textContent(), 'The clipboard holds no text.');
  await p.screenshot('term-kept-paste-refused');
  await p.page.keyboard.type('c');
  await p.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'kept_write').length >= 3);
  assert.deepEqual((await argsOf(p, 'kept_write')).map((a) => a.data), ['a', 'b', 'c']);
  assert.equal(await p.page.evaluate(() => document.activeElement?.closest('.term-kept')?.dataset.kept), '5');
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

// A pane drawn anew when the split around it closes sends its size, even
// when it is the size it was opened with: the host had the split's since.
test('closing a split sends the remaining pane its whole size again', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: place([]) });
  await waitCalls(p, 'kept_open');
  const [opened] = await argsOf(p, 'kept_open');
  await waitCalls(p, 'kept_attach');
  await fontInPlace(p, 101);
  await twoFrames(p);
  assert.deepEqual(await argsOf(p, 'kept_resize'), []);
  await p.page.keyboard.press('Control+Shift+D');
  await waitCalls(p, 'kept_open', 2);
  await p.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'kept_resize' && c.args.id === 101));
  const split = (await argsOf(p, 'kept_resize')).filter((a) => a.id === 101).at(-1);
  assert.ok(split.cols < opened.cols, JSON.stringify([split, opened]));
  // The new pane has the focus: Ctrl+Shift+W closes it.
  await fontInPlace(p, 102);
  await p.page.keyboard.press('Control+Shift+W');
  await waitCalls(p, 'kept_close');
  await p.page.waitForFunction((o) => {
    const sizes = window.__fake.calls.filter((c) => c.cmd === 'kept_resize' && c.args.id === 101);
    const last = sizes.at(-1)?.args;
    return last && last.cols === o.cols && last.rows === o.rows;
  }, opened);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});
