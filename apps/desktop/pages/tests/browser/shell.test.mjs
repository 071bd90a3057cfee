// The screens page's shell in chromium: served under the app's policy, the
// app bar on each system, routing, polling and what a new record resets,
// and the context-menu guard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const T0 = Date.UTC(2026, 0, 1);
const WHERE = { screen: 'where', address: null, error: null, changing: false, adding: false, hosted: true };

test('the shell is served under the app policy, with its two script hashes, and breaks none of it', async () => {
  const p = await pages.open({ answers: { app_info: { value: { app: 'Ombrel', version: '0.1.28', system: 'linux', follow: null } } } });
  const policy = p.response.headers()['content-security-policy'];
  assert.match(policy, /^default-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self' ws: wss:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='( 'sha256-[A-Za-z0-9+/]{43}=')*$/);
  assert.equal(await p.page.getAttribute('html', 'data-app-bar'), 'ready');
  assert.equal(await p.page.title(), 'Ombrel');
  await p.page.getByRole('status', { name: 'Opening Ombrel' }).waitFor();
  const font = await p.page.request.get(`${pages.origin}/GohuFontuni14NerdFontMono-Regular-aa69na5a.ttf`);
  assert.equal(font.headers()['content-type'], 'application/font-sfnt');
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('with no screen and no facts the page shows the macOS bar and the spinner only', async () => {
  const p = await pages.open({ answers: { app_info: { hold: true }, screen_state: { hold: true } } });
  await p.page.getByRole('status', { name: 'Opening Ombrel' }).waitFor();
  const bar = p.page.locator('.bar');
  assert.equal(await bar.getAttribute('data-system'), 'macos');
  assert.equal(await bar.textContent(), 'Ombrel');
  assert.equal(await p.page.locator('.caption').count(), 0);
  assert.deepEqual(await bar.evaluate((e) => [getComputedStyle(e).paddingLeft, e.getBoundingClientRect().height]), ['96px', 36]);
  assert.equal(await p.page.getByRole('heading').count(), 0);
  await p.close();
});

test('on Linux the window\'s own title bar has the buttons: the bar draws none', async () => {
  const facts = { value: { app: 'Ombrel', version: '0.1.28', system: 'linux', follow: null } };
  const p = await pages.open({ answers: { app_info: facts, screen_state: { value: WHERE } } });
  const bar = p.page.locator('.bar');
  await p.page.getByRole('heading', { name: 'Where is your Ombrel?' }).waitFor();
  await bar.and(p.page.locator('[data-system=linux]')).waitFor();
  assert.equal(await bar.evaluate((e) => getComputedStyle(e).paddingLeft), '12px');
  assert.equal(await p.page.locator('.caption').count(), 0);
  assert.equal(await bar.getByRole('button').count(), 0);
  await p.close();
});

test('on Windows the bar has its caption buttons, which call the window commands with the label', async () => {
  const facts = { value: { app: 'Ombrel', version: '0.1.28', system: 'windows', follow: null } };
  const p = await pages.open({ answers: { app_info: facts, screen_state: { value: WHERE } } });
  const bar = p.page.locator('.bar');
  await p.page.getByRole('button', { name: 'Close' }).waitFor();
  assert.equal(await bar.evaluate((e) => getComputedStyle(e).paddingLeft), '12px');
  assert.deepEqual(await p.page.locator('.caption').evaluateAll((b) => b.map((e) => e.getAttribute('aria-label'))),
    ['Minimize', 'Maximize', 'Close']);
  for (const name of ['Minimize', 'Maximize', 'Close']) await p.page.getByRole('button', { name, exact: true }).click();
  assert.deepEqual((await p.calls()).filter((c) => c.cmd.startsWith('plugin:window')), [
    { cmd: 'plugin:window|minimize', args: { label: 'main' } },
    { cmd: 'plugin:window|toggle_maximize', args: { label: 'main' } },
    { cmd: 'plugin:window|close', args: { label: 'main' } },
  ]);
  const close = p.page.getByRole('button', { name: 'Close' });
  const colour = () => close.evaluate((e) => getComputedStyle(e).color);
  const normal = await colour();
  await p.emit('ombrel:focus', false);
  assert.notEqual(await colour(), normal, 'a blurred bar greys its buttons');
  assert.notEqual(await bar.getAttribute('data-blurred'), null);
  await p.emit('ombrel:focus', true);
  assert.equal(await colour(), normal);
  await close.hover();
  assert.deepEqual(await close.evaluate((e) => [getComputedStyle(e).color, getComputedStyle(e).backgroundColor]),
    ['rgb(255, 255, 255)', 'rgb(196, 43, 28)']);
  await p.close();
});

test('the screen is asked for at once and every 3000 ms, and follows events too', async () => {
  const p = await pages.open({ time: T0, answers: { screen_state: { value: { screen: 'loading' } } } });
  await p.page.getByRole('status', { name: 'Opening Ombrel' }).waitFor();
  assert.equal((await p.calls('screen_state')).length, 1);
  await p.page.clock.runFor(2999);
  assert.equal((await p.calls('screen_state')).length, 1);
  await p.page.clock.runFor(1);
  assert.equal((await p.calls('screen_state')).length, 2);
  await p.page.clock.runFor(6000);
  assert.equal((await p.calls('screen_state')).length, 4);
  await p.answer('screen_state', { value: WHERE });
  await p.page.clock.runFor(3000);
  await p.page.getByRole('heading', { name: 'Where is your Ombrel?' }).waitFor();
  await p.emit('ombrel:screen', { screen: 'signIn', error: null });
  await p.page.getByRole('button', { name: 'Continue with GitHub' }).waitFor();
  const listened = (await p.calls('plugin:event|listen')).map((c) => c.args.event).sort();
  assert.deepEqual(listened, ['ombrel:focus', 'ombrel:follow', 'ombrel:screen']);
  await p.close();
});

test('an equal record by event and then by poll keeps typed text; a new error starts the screen again', async () => {
  const p = await pages.open({ time: T0, answers: { screen_state: { value: WHERE } } });
  const field = p.page.getByRole('textbox', { name: 'Address or invite link' });
  await field.fill('nas.local');
  await p.emit('ombrel:screen', { ...WHERE });
  await p.page.clock.runFor(3000);
  assert.equal((await p.calls('screen_state')).length, 2);
  assert.equal(await field.inputValue(), 'nas.local');
  assert.equal(await p.page.getByRole('radio', { name: 'A server that is already running' }).isChecked(), true);
  await p.emit('ombrel:screen', { ...WHERE, changing: true });
  await p.page.getByRole('button', { name: 'Cancel' }).waitFor();
  assert.equal(await field.inputValue(), 'nas.local', 'a change of `changing` alone keeps the screen');
  await p.emit('ombrel:screen', { ...WHERE, error: 'Nothing answered at http://nas.local.' });
  await p.page.getByRole('alert').filter({ hasText: 'Nothing answered at http://nas.local.' }).waitFor();
  assert.equal(await field.inputValue(), '');
  await p.close();
});

test('the context menu stays only where it helps, and a right-click leaves no selection of its own', async () => {
  const p = await pages.open({ answers: { screen_state: { value: WHERE } } });
  await p.page.evaluate(() => {
    window.__menus = [];
    window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented ? 'none' : 'menu'));
  });
  const menus = () => p.page.evaluate(() => window.__menus.splice(0));
  const selected = () => p.page.evaluate(() => document.getSelection().toString());
  const line = p.page.getByText('Ombrel keeps your cards on a server.');
  const box = await line.boundingBox();

  // A right-click that selects a word by itself: no menu, no selection left.
  await p.page.mouse.move(box.x + 20, box.y + box.height / 2);
  await p.page.evaluate(() => document.addEventListener('mousedown', (e) => {
    if (e.button !== 2) return;
    const r = document.caretRangeFromPoint(e.clientX, e.clientY);
    r.expand('word');
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(r);
  }, { once: true }));
  await p.page.mouse.down({ button: 'right' });
  await p.page.mouse.up({ button: 'right' });
  assert.deepEqual(await menus(), ['none']);
  assert.equal(await selected(), '');

  // A selection the person made first: the menu shows and the selection stays.
  await line.selectText();
  await p.page.mouse.click(box.x + 20, box.y + box.height / 2, { button: 'right' });
  assert.deepEqual(await menus(), ['menu']);
  assert.match(await selected(), /Ombrel keeps your cards/);

  // Inside a text field the menu always shows.
  await p.page.getByRole('textbox', { name: 'Address or invite link' }).click({ button: 'right' });
  assert.deepEqual(await menus(), ['menu']);

  // From the keyboard: with a selection and nothing focused it shows; with a
  // focused button it does not.
  const keyMenu = (target) => p.page.evaluate((sel) => {
    const t = sel ? document.querySelector(sel) : document.body;
    t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 0, detail: 0 }));
  }, target);
  await p.page.evaluate(() => { document.activeElement?.blur(); });
  await line.selectText();
  await p.page.evaluate(() => document.activeElement?.blur());
  await keyMenu(null);
  await p.page.getByRole('button', { name: 'Continue' }).focus();
  await keyMenu('.ui-button[data-variant=primary]');
  assert.deepEqual(await menus(), ['menu', 'none']);
  await p.close();
});
