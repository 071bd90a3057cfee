// The terminal page's tabs and splits with the fake app: the drawer's own
// first terminal, opening and closing panes, the split divider, tab
// dragging, the status line and the command palette.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';
import { argsOf, openTermPage, screenFrame, waitCalls } from './term_app.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const shells = (ids) => ids.map((id) => ({ id, started: 1700000000, title: '' }));
const drawer = (ids, layout = null, more = {}) => ({
  kind: 'drawer', shells: shells(ids), layout, unavailable: '', drawer: { open: true, full: false }, ...more,
});
const leaf = (pane) => ({ pane });
const tab = (key, tree, focus) => ({ key, tree, focus });
const twoFrames = (p) => p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const tabKeys = (p) => p.page.locator('.term-tabs [data-tab-value]').evaluateAll((els) => els.map((e) => e.dataset.tabValue));
const lastLayout = async (p) => (await argsOf(p, 'kept_layout')).at(-1)?.layout;

test('a drawer with no sessions opens one by itself, once per page load', async () => {
  const p = await openTermPage(pages, { label: 'drawer-term', place: drawer([]) });
  await waitCalls(p, 'kept_open');
  await waitCalls(p, 'kept_attach');
  await p.page.locator('.term-kept[data-kept="101"][data-focused]').waitFor();
  assert.equal(await p.page.locator('[data-probe]').count(), 0, 'the probe went with the pending layout');
  assert.deepEqual((await lastLayout(p)).tabs.map((t) => t.tree), [leaf(101)]);
  await p.page.evaluate((f) => window.__fake.app.frame(101, f), screenFrame('mia@box:~$ '));
  await p.page.keyboard.press('Control+Shift+W');
  await p.page.locator('.term-empty[data-empty=closed]').waitFor();
  assert.deepEqual(await argsOf(p, 'kept_close'), [{ id: 101 }]);
  assert.equal(await p.page.locator('.term-empty-line').count(), 0);
  assert.equal(await p.page.locator('.term-empty button').textContent(), 'New terminal');
  await p.screenshot('term-drawer-empty');
  assert.equal((await p.calls('kept_open')).length, 1, 'no second terminal of its own');
  await p.page.getByRole('button', { name: 'New terminal' }).first().click();
  await waitCalls(p, 'kept_open', 2);
  await p.page.locator('.term-kept[data-kept="102"]').waitFor();
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('a drawer that cannot have kept terminals says so and asks again on "Try again"', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([], null, { unavailable: 'Kept terminals need the keeper host.' }) });
  const line = p.page.locator('.term-empty[data-empty=unavailable] .term-empty-line');
  await line.waitFor();
  assert.equal(await line.textContent(), 'Kept terminals need the keeper host.');
  assert.equal(await p.page.locator('.term-tabs .term-status').count(), 0, 'the empty state says it, the status line does not');
  await p.page.evaluate(() => { window.__fake.app.place.unavailable = ''; });
  await p.page.getByRole('button', { name: 'Try again' }).click();
  await waitCalls(p, 'kept_open');
  await p.page.locator('.term-kept[data-kept="101"]').waitFor();
  await p.close();
});

test('a failed opening shows its words in the empty state and the status line', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([]), answers: { kept_open: { error: 'Error: the keeper host is not running' } } });
  await p.page.locator('.term-empty[data-empty=failed]').waitFor();
  assert.equal(await p.page.locator('.term-empty-line').textContent(), 'The terminal did not start: the keeper host is not running');
  assert.deepEqual(await argsOf(p, 'kept_layout'), [], 'the layout is unchanged');
  await p.close();
});

test('tabs, a split and the layout saved for them', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5]) });
  await waitCalls(p, 'kept_attach');
  await p.page.evaluate((f) => window.__fake.app.frame(5, f), screenFrame('mia@box:~/src$ make\r\nbuilt 12 targets\r\nmia@box:~/src$ '));
  await p.page.keyboard.press('Control+Shift+E');
  await p.page.locator('.term-split[data-dir=v] .term-kept[data-kept="101"][data-focused]').waitFor();
  await p.page.evaluate((f) => window.__fake.app.frame(101, f), screenFrame('mia@box:~$ echo hi\r\nhi\r\nmia@box:~$ '));
  await p.page.keyboard.press('Control+Shift+T');
  await p.page.locator('.term-page[data-front] .term-kept[data-kept="102"]').waitFor();
  await p.page.evaluate(() => window.__fake.app.msg(102, { t: 'title', title: 'htop' }));
  const layout = await lastLayout(p);
  assert.deepEqual(layout.tabs.map((t) => [t.tree, t.focus]), [
    [{ dir: 'v', a: leaf(5), b: leaf(101) }, 101],
    [leaf(102), 102],
  ]);
  assert.equal(layout.active, layout.tabs[1].key);
  assert.deepEqual(await p.page.getByRole('tab').allTextContents(), ['shell 1', 'htop']);
  // Control+Shift+] (Control+Tab is the shell's) comes back to the first tab, whose focus is the lower pane.
  await p.page.keyboard.press('Control+Shift+BracketRight');
  await p.page.locator('.term-page[data-front] .term-kept[data-kept="101"][data-focused]').waitFor();
  await p.page.keyboard.press('Alt+ArrowUp');
  await p.page.locator('.term-page[data-front] .term-kept[data-kept="5"][data-focused]').waitFor();
  assert.equal((await lastLayout(p)).tabs[0].focus, 5);
  await twoFrames(p);
  await p.screenshot('term-drawer-split');
  await p.close();
});

test('dragging a divider stores its ratio to three decimals within 0.12 and 0.88', async () => {
  const tree = { dir: 'h', a: leaf(1), b: { dir: 'h', a: leaf(2), b: leaf(3) } };
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([1, 2, 3], { tabs: [tab('k1', tree, 1)], active: 'k1' }) });
  await waitCalls(p, 'kept_attach', 3);
  const widths = await p.page.locator('.term-kept').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().width)));
  assert.ok(Math.max(...widths) - Math.min(...widths) <= 8, `three equal columns (less the dividers): ${widths}`);
  const divider = p.page.getByRole('separator', { name: 'Resize the panes' }).first();
  const box = await divider.boundingBox();
  const y = box.y + box.height / 2;
  // [pointer x to drag the first divider to, the ratio it stores]
  const length = await p.page.locator('.term-split').first().evaluate((e) => e.getBoundingClientRect().width);
  const cases = [
    [box.x + 101.3, null],
    [5, 0.12],
    [790, 0.88],
  ];
  for (const [x, bound] of cases) {
    const b = await divider.boundingBox();
    await p.page.mouse.move(b.x + b.width / 2, y);
    await p.page.mouse.down();
    await p.page.mouse.move(x, y, { steps: 4 });
    await p.page.mouse.up();
    const before = (await p.calls('kept_layout')).length;
    await waitCalls(p, 'kept_layout', before + 1);
    const { ratio } = (await lastLayout(p)).tabs[0].tree;
    assert.equal(Math.round(ratio * 1000) / 1000, ratio, `${ratio} has three decimals at most`);
    assert.ok(ratio >= 0.12 && ratio <= 0.88, String(ratio));
    if (bound !== null) assert.equal(ratio, bound);
    else assert.ok(Math.abs(ratio - (x - 1) / length) < 0.02, `${ratio} follows the pointer`);
  }
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('a tab dragged less than 5 pixels is a click, Escape cancels a drag, and a drop moves the tab', async () => {
  const layout = { tabs: [tab('ka', leaf(1), 1), tab('kb', leaf(2), 2), tab('kc', leaf(3), 3)], active: 'ka' };
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([1, 2, 3], layout) });
  await waitCalls(p, 'kept_attach', 3);
  const centre = async (key) => {
    const b = await p.page.locator(`[data-tab-value="${key}"]`).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  const [bx, by] = await centre('kb');
  await p.page.mouse.move(bx, by);
  await p.page.mouse.down();
  await p.page.mouse.move(bx + 4, by, { steps: 2 });
  await p.page.mouse.up();
  await p.page.locator('[data-tab-value=kb][aria-selected=true]').waitFor();
  assert.deepEqual(await tabKeys(p), ['ka', 'kb', 'kc'], 'a click');

  const [ax, ay] = await centre('ka');
  const [cx] = await centre('kc');
  await p.page.mouse.move(ax, ay);
  await p.page.mouse.down();
  await p.page.mouse.move(cx + 30, ay, { steps: 5 });
  assert.equal(await p.page.locator('.term-tabs[data-tab-drag] [data-tab-value=ka][data-dragging]').count(), 1);
  assert.equal(await p.page.locator('.term-tab-drop').count(), 1);
  await p.page.keyboard.press('Escape');
  await p.page.mouse.up();
  await twoFrames(p);
  assert.equal(await p.page.locator('.term-tab-drop, [data-dragging], [data-tab-drag]').count(), 0);
  assert.deepEqual(await tabKeys(p), ['ka', 'kb', 'kc'], 'Escape moved nothing');
  assert.equal(await p.page.getAttribute('[data-tab-value=ka]', 'aria-selected'), 'false', 'the release did not click');

  await p.page.mouse.move(ax, ay);
  await p.page.mouse.down();
  await p.page.mouse.move(cx + 30, ay, { steps: 5 });
  await p.page.mouse.up();
  await p.page.waitForFunction(() => document.querySelector('.term-tabs [data-tab-value]:last-of-type')?.dataset.tabValue === 'ka');
  assert.deepEqual(await tabKeys(p), ['kb', 'kc', 'ka']);
  const saved = await lastLayout(p);
  assert.deepEqual([saved.tabs.map((t) => t.key), saved.active], [['kb', 'kc', 'ka'], 'ka']);
  await p.close();
});

test('the palette with 16 tabs, and with 24 panes', async () => {
  const sixteen = Array.from({ length: 16 }, (_, i) => i + 1);
  let tree = leaf(17);
  for (let id = 18; id <= 25; id += 1) tree = { dir: 'h', a: tree, b: leaf(id) };
  const cases = [
    ['16 tabs', drawer(sixteen), ['Split right', 'Split down'], ['New tab']],
    ['24 panes', drawer([...sixteen.slice(0, 15), ...Array.from({ length: 9 }, (_, i) => i + 17)],
      { tabs: [tab('big', tree, 17)], active: 'big' }), [], ['New tab', 'Split right', 'Split down']],
  ];
  for (const [name, place, offered, missing] of cases) {
    const p = await openTermPage(pages, { label: 'drawer', place });
    await waitCalls(p, 'kept_attach', name === '16 tabs' ? 16 : 24);
    await p.page.keyboard.press('Control+Shift+K');
    const palette = p.page.getByRole('dialog', { name: 'Commands' });
    await palette.waitFor();
    const titles = await palette.locator('.ui-palette-title').allTextContents();
    for (const t of offered) assert.ok(titles.includes(t), `${name}: ${t} offered`);
    for (const t of missing) assert.ok(!titles.includes(t), `${name}: ${t} not offered`);
    assert.ok(titles.includes('Close pane') && titles.includes('Settings') && titles.includes('Terminals to full height'), name);
    if (name === '16 tabs') await p.screenshot('term-palette');
    await p.page.keyboard.press('Control+Shift+T');
    await p.page.keyboard.press('Control+Shift+K');
    await palette.waitFor({ state: 'detached' });
    await p.page.keyboard.press('Control+Shift+T');
    await p.page.keyboard.press('Control+Shift+D');
    await twoFrames(p);
    const opened = (await p.calls('kept_open')).length;
    assert.equal(opened, name === '16 tabs' ? 1 : 0, `${name}: only a split when there is room`);
    await p.close();
  }
});

test('choosing in the palette runs the command; in a short window the drawer goes full for it and back', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5]), viewport: { width: 800, height: 400 } });
  await waitCalls(p, 'kept_attach');
  await p.page.keyboard.press('Control+Shift+K');
  const palette = p.page.getByRole('dialog', { name: 'Commands' });
  await palette.waitFor();
  assert.deepEqual(await argsOf(p, 'drawer_ask'), [{ what: 'full' }]);
  assert.ok((await palette.locator('.ui-palette-title').allTextContents()).includes('Terminals to full height'));
  await palette.locator('input').fill('next');
  await p.page.keyboard.press('Escape');
  await palette.waitFor({ state: 'detached' });
  await p.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'drawer_ask').length === 2);
  assert.deepEqual((await argsOf(p, 'drawer_ask'))[1], { what: 'restore' });

  await p.page.keyboard.press('Control+Shift+K');
  await palette.waitFor();
  await palette.locator('input').fill('split r');
  await p.page.keyboard.press('Enter');
  await waitCalls(p, 'kept_open');
  await p.page.locator('.term-split[data-dir=h] .term-kept[data-kept="101"]').waitFor();
  await p.close();
});

// Copy and Paste in the palette are the focused view's own keys.
test('"Copy" and "Paste" in the palette copy from and paste into the focused pane', async () => {
  const place = drawer([5, 6], { tabs: [tab('k', { dir: 'h', a: leaf(5), b: leaf(6) }, 6)], active: 'k' });
  const p = await openTermPage(pages, { label: 'drawer', place });
  await waitCalls(p, 'kept_attach', 2);
  const palette = p.page.getByRole('dialog', { name: 'Commands' });
  for (const [title, hint, call] of [['Copy', 'Ctrl+Shift+C · Ctrl+Insert', 'kept_copy'], ['Paste', 'Ctrl+Shift+V · Shift+Insert', 'kept_paste']]) {
    await p.page.keyboard.press('Control+Shift+K');
    await palette.waitFor();
    const row = palette.locator('.ui-palette-item', { has: p.page.locator('.ui-palette-title', { hasText: new RegExp(`^${title}$`) }) });
    assert.equal(await row.locator('.ui-palette-hint').textContent(), hint, title);
    await palette.locator('input').fill(title.toLowerCase());
    await p.page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await waitCalls(p, call);
    assert.deepEqual(await argsOf(p, call), [{ id: 6 }], title);
  }
  assert.deepEqual(await argsOf(p, 'kept_write'), [], 'no key reached the shell');
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('the status line shows why the app did not keep the layout', async () => {
  const refused = 'That layout nests too deeply to be kept.';
  const p = await openTermPage(pages, { label: 'drawer-term', place: drawer([]), answers: { kept_layout: { error: refused } } });
  await waitCalls(p, 'kept_layout');
  const status = p.page.locator('.term-tabs .term-status', { hasText: refused });
  await status.waitFor();
  await p.screenshot('term-layout-refused');
  await p.close();
});

test('the status line shows what the app answered to a failed command', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: drawer([5]), answers: { kept_velsar: { error: 'Velsar is not installed.' } } });
  await waitCalls(p, 'kept_attach');
  await p.page.getByRole('button', { name: 'Open in Velsar' }).click();
  const status = p.page.locator('.term-tabs .term-status');
  await status.waitFor();
  assert.equal(await status.textContent(), 'Velsar is not installed.');
  assert.equal(await status.getAttribute('title'), 'Velsar is not installed.');
  assert.deepEqual(await argsOf(p, 'kept_velsar'), [{ id: 5 }]);
  await p.close();
});

const writes = async (p) => (await argsOf(p, 'kept_write')).map((a) => [a.id, a.data]);

test('keys typed at once after a new tab wait for its attach and reach it in order, none the old pane', async () => {
  const p = await openTermPage(pages, {
    label: 'drawer-term', place: drawer([5], { tabs: [tab('a', leaf(5), 5)], active: 'a' }),
  });
  await waitCalls(p, 'kept_attach');
  await p.page.locator('.term-kept[data-kept="5"] textarea:focus').waitFor();
  await p.answer('kept_open', { hold: true });
  await p.answer('kept_attach', { hold: true });
  await p.page.keyboard.press('Control+Shift+T');
  await p.page.keyboard.type('echo a');
  await waitCalls(p, 'kept_open');
  await p.settle('kept_open', { value: 7 });
  await waitCalls(p, 'kept_attach', 2);
  await p.page.keyboard.type('b');
  await p.page.keyboard.press('Enter');
  await twoFrames(p);
  assert.deepEqual(await writes(p), [], 'nothing before the attach');
  await p.settle('kept_attach', { value: { title: '' } });
  await waitCalls(p, 'kept_write');
  await p.page.keyboard.type('ls');
  await waitCalls(p, 'kept_write', 3);
  assert.deepEqual(await writes(p), [[7, 'echo ab\r'], [7, 'l'], [7, 's']]);
  assert.equal(await p.page.evaluate(() => document.activeElement?.closest('.term-kept')?.dataset.kept), '7');
  await p.close();
});

test('keys typed before the drawer first shell is up, into the page itself, are its own', async () => {
  const p = await openTermPage(pages, { label: 'drawer-term', place: drawer([]), answers: { kept_open: { hold: true } } });
  await waitCalls(p, 'kept_place');
  // A press between the page's controls leaves no element focused.
  await p.page.mouse.click(300, 300);
  await p.page.keyboard.type('early');
  await waitCalls(p, 'kept_open');
  await p.page.keyboard.type('!');
  await p.settle('kept_open', { value: 9 });
  await waitCalls(p, 'kept_write');
  assert.deepEqual(await writes(p), [[9, 'early!']]);
  await p.close();
});

test('a view that has not attached after a while says so, and says what it could not keep', async () => {
  const p = await openTermPage(pages, {
    label: 'drawer-term', place: drawer([5, 6], { tabs: [tab('a', { dir: 'h', a: leaf(6), b: leaf(5) }, 5)], active: 'a' }),
    answers: { kept_attach: { hold: true } },
  });
  await waitCalls(p, 'kept_attach', 2);
  const held = p.page.locator('.term-kept[data-kept="5"] .term-held');
  await held.waitFor({ timeout: 6000 });
  assert.equal(await held.textContent(), 'This terminal is not attached yet: what you type waits for it.');
  await p.page.locator('.term-kept[data-kept="5"] textarea').focus();
  await p.page.keyboard.type('lost');
  assert.deepEqual((await argsOf(p, 'kept_attach')).map((a) => a.id), [6, 5]);
  await p.settle('kept_attach', { value: { title: '' } });
  await p.settle('kept_attach', { error: 'That shell is gone: refused' });
  const status = p.page.locator('.term-tabs .term-status');
  await status.waitFor();
  assert.equal(await status.textContent(), 'That shell is gone: refused. What was typed for it was not sent.');
  assert.deepEqual(await writes(p), []);
  await p.close();
});

test('the focused pane shows at a glance: every other pane at 85 %, in nested splits too', async () => {
  const tree = { dir: 'h', a: leaf(2), b: { dir: 'v', a: leaf(3), b: leaf(4) } };
  const p = await openTermPage(pages, { label: 'drawer-term', place: drawer([2, 3, 4], { tabs: [tab('a', tree, 4)], active: 'a' }) });
  await waitCalls(p, 'kept_attach', 3);
  await p.page.locator('.term-kept[data-kept="4"][data-focused]').waitFor();
  const opacity = () => p.page.locator('.term-kept').evaluateAll((els) => els.map((e) => [e.dataset.kept, getComputedStyle(e).opacity]));
  assert.deepEqual(await opacity(), [['2', '0.85'], ['3', '0.85'], ['4', '1']]);
  await p.screenshot('term-focused-pane');
  await p.close();
});

test('keys held by a pane not yet attached stay its own when a split made at once mounts it anew', async () => {
  const p = await openTermPage(pages, {
    label: 'drawer-term', place: drawer([5], { tabs: [tab('a', leaf(5), 5)], active: 'a' }),
    answers: { kept_attach: { hold: true } },
  });
  await waitCalls(p, 'kept_attach');
  await p.page.locator('.term-kept[data-kept="5"] textarea:focus').waitFor();
  await p.page.keyboard.type('mine');
  await p.page.keyboard.press('Control+Shift+D');
  await p.page.keyboard.type('new');
  // The view mounted anew attaches once the first view's attach and detach
  // are through.
  await waitCalls(p, 'kept_attach', 2);
  await p.settle('kept_attach', { value: { title: '' } });
  await waitCalls(p, 'kept_attach', 3);
  assert.deepEqual((await argsOf(p, 'kept_attach')).map((a) => a.id), [5, 101, 5]);
  assert.deepEqual(await writes(p), [], 'the first view went before its attach answered');
  for (let i = 0; i < 2; i += 1) await p.settle('kept_attach', { value: { title: '' } });
  await waitCalls(p, 'kept_write', 2);
  assert.deepEqual((await writes(p)).sort(), [[101, 'new'], [5, 'mine']]);
  await p.close();
});
