// The drawer's own parts of the terminal page with the fake app: notices of
// left shells, the clip rectangle, the drawer's state, sessions that come and
// go behind the page's back, and zoom.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';
import { argsOf, openTermPage, waitCalls } from './term_app.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const drawer = (ids, more = {}) => ({
  kind: 'drawer', shells: ids.map((id) => ({ id, started: 1700000000, title: '' })), layout: null, unavailable: '',
  drawer: { open: true, full: false }, ...more,
});

test('a left shell is shown as a notice that goes at once when answered', async () => {
  const left = [{ id: 8, card: 'Fix login', program: 'vim' }, { id: 9, card: 'Docs', program: '' }];
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5], { left }), answers: { kept_left: { hold: true } } });
  await waitCalls(p, 'kept_attach');
  const notices = p.page.locator('.term-left[data-left] .ui-banner');
  assert.deepEqual(await notices.locator('.ui-banner-title').allTextContents(), [
    'A terminal from Fix login is still running vim', 'A terminal from Docs may still be running a command',
  ]);
  assert.equal(await notices.first().locator('.ui-banner-description').textContent(), 'Fix login is finished and its folder is gone.');
  await p.screenshot('term-left-shells');
  await notices.nth(1).getByRole('button', { name: 'Close it' }).click();
  await p.page.waitForFunction(() => document.querySelectorAll('.term-left .ui-banner').length === 1);
  assert.deepEqual(await argsOf(p, 'kept_left'), [{ id: 9, keep: false }]);
  await p.settle('kept_left', { error: 'That shell is gone.' });
  await p.page.locator('.term-tabs .term-status', { hasText: 'That shell is gone.' }).waitFor();
  await notices.first().getByRole('button', { name: 'Move to the drawer' }).click();
  await p.page.waitForFunction(() => document.querySelector('.term-left') === null);
  assert.deepEqual((await argsOf(p, 'kept_left'))[1], { id: 8, keep: true });
  await p.settle('kept_left', { value: null });
  await p.page.waitForFunction(() => document.querySelector('.term-tabs .term-status') === null);
  await p.close();
});

test('the clip rectangle places the area; a clip event wins over the place\'s clip', async () => {
  const clip = { area: { x: 40, y: 300, width: 600, height: 200 }, clip: { x: 20, y: 280, width: 640, height: 240 } };
  const p = await openTermPage(pages, { label: 'drawer-term', place: drawer([5], { clip }) });
  await waitCalls(p, 'kept_attach');
  const rect = () => p.page.locator('.term-area').evaluate((e) => {
    const r = e.getBoundingClientRect();
    return [r.x, r.y, r.width, r.height];
  });
  assert.deepEqual(await rect(), [20, 20, 600, 200]);
  await p.emit('ombrel:drawer-clip', { area: { x: 10, y: 10, width: 300, height: 100 }, clip: { x: 0, y: 0, width: 320, height: 120 } });
  await p.page.waitForFunction(() => document.querySelector('.term-area').getBoundingClientRect().width === 300);
  assert.deepEqual(await rect(), [10, 10, 300, 100]);
  await p.close();
});

test('the drawer buttons follow the drawer\'s state and ask the app', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5]) });
  await waitCalls(p, 'kept_attach');
  await p.page.getByRole('button', { name: 'Terminals to full height' }).click();
  await p.emit('ombrel:drawer', { open: true, full: true });
  await p.page.getByRole('button', { name: "Restore the terminals' height" }).click();
  await p.page.getByRole('button', { name: 'Close the terminals' }).click();
  assert.equal(await p.page.getByRole('button', { name: 'Close the terminals' }).getAttribute('title'), 'Ctrl+`');
  await p.page.keyboard.press('Control+Backquote');
  await waitCalls(p, 'drawer_ask', 4);
  assert.deepEqual(await argsOf(p, 'drawer_ask'), [{ what: 'full' }, { what: 'restore' }, { what: 'close' }, { what: 'close' }]);
  await p.close();
});

test('in a short window, "Settings" chosen in the palette keeps the drawer full until the settings close', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5]), viewport: { width: 800, height: 400 } });
  await waitCalls(p, 'kept_attach');
  await p.page.keyboard.press('Control+Shift+K');
  const palette = p.page.getByRole('dialog', { name: 'Commands' });
  await palette.waitFor();
  await palette.locator('input').fill('settings');
  await p.page.keyboard.press('Enter');
  const settings = p.page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  assert.deepEqual(await argsOf(p, 'drawer_ask'), [{ what: 'full' }]);
  await settings.getByRole('button', { name: 'Done' }).click();
  await settings.waitFor({ state: 'detached' });
  await waitCalls(p, 'drawer_ask', 2);
  assert.deepEqual(await argsOf(p, 'drawer_ask'), [{ what: 'full' }, { what: 'restore' }]);
  await p.close();
});

test('sessions the app lists later get tabs of their own, with their titles', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5]) });
  await waitCalls(p, 'kept_attach');
  await p.page.evaluate(() => {
    const { app } = window.__fake;
    app.place.shells = [...app.place.shells, { id: 6, started: 1700000100, title: 'logs' }];
    window.__fake.emit('ombrel:kept-changed', null);
  });
  await p.page.getByRole('tab', { name: 'logs' }).waitFor();
  await waitCalls(p, 'kept_attach', 2);
  assert.deepEqual((await argsOf(p, 'kept_layout')).at(-1).layout.tabs.map((t) => t.tree), [{ pane: 5 }, { pane: 6 }]);
  await p.page.evaluate(() => {
    window.__fake.app.place.shells = [{ id: 6, started: 1700000100, title: 'logs' }];
    window.__fake.emit('ombrel:kept-changed', null);
  });
  await p.page.waitForFunction(() => document.querySelectorAll('[role=tab]').length === 1);
  await p.close();
});

test('zoom keys step the saved font size of the page\'s own face', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5]) });
  await waitCalls(p, 'kept_attach');
  await p.page.locator('.term-kept[data-kept="5"][data-focused]').waitFor();
  await p.page.keyboard.press('Control+Shift+Equal');
  await p.page.keyboard.press('Control+Shift+Equal');
  await waitCalls(p, 'term_settings_set', 2);
  await p.page.keyboard.press('Control+Shift+Digit0');
  await waitCalls(p, 'term_settings_set', 3);
  assert.deepEqual((await argsOf(p, 'term_settings_set')).map((a) => a.patch), [
    { font_size_px: 21 }, { font_size_px: 28 }, { font_size_px: 14 },
  ]);
  assert.deepEqual(await argsOf(p, 'kept_write'), [], 'the keys did not reach the terminal');
  await p.close();
});
