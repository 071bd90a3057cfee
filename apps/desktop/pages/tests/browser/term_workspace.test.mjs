// The drawer with the server page's shared workspace, in chromium with the
// fake app: the merge and the writes back, orders and their words, the menu
// for other computers, and remote panes as placeholders and live views.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startRelay } from '../../../../../tests/fakes/relay/relay.mjs';
import { makeFrames } from '../frames/make_frames.mjs';
import { Pages } from './harness.mjs';
import { argsOf, openTermPage, screenFrame, waitCalls, waitListening } from './term_app.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const HERE = 'c0ffee00-1111-4000-8000-000000000001';
const NAS = '0a5e0a5e-2222-4000-8000-000000000002';
const PI = 'b0b0b0b0-3333-4000-8000-000000000003';
const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const STARTED = 1700000000;
const AT = (s) => new Date(s * 1000).toISOString();
const T0 = Date.parse('2026-12-17T12:00:00Z');

const COMPUTERS = [
  { id: HERE, name: 'laptop', online: true, remote: true },
  { id: PI, name: 'pi', online: true, remote: true },
  { id: NAS, name: 'nas', online: true, remote: true },
  { id: 'dead0000-4444-4000-8000-000000000004', name: 'attic', online: false, remote: true },
  { id: 'dead0000-5555-4000-8000-000000000005', name: 'locked', online: true, remote: false },
];
const TERMINALS = [
  { id: id(5), machine_id: HERE, keeper_id: 5, started_at: AT(STARTED), kind: 'shell', title: null, folder: '~' },
  { id: id(50), machine_id: NAS, keeper_id: 3, started_at: AT(STARTED), kind: 'shell', title: 'photos sync', folder: '/srv/photos' },
  { id: id(51), machine_id: NAS, keeper_id: 4, started_at: AT(STARTED + 9), kind: 'agent', name: 'Fix login', title: ' Reviewing the patch ', folder: '/srv/app' },
  { id: id(52), machine_id: NAS, keeper_id: 6, started_at: AT(STARTED), kind: 'agent', name: 'Docs 10', title: '', folder: '/srv/docs' },
  { id: id(53), machine_id: NAS, keeper_id: 7, started_at: AT(STARTED), kind: 'agent', name: 'Docs 9', title: null, folder: '/srv/docs' },
  { id: id(54), machine_id: NAS, keeper_id: 8, started_at: AT(STARTED), kind: 'agent', name: 'Fix login', title: 'older', folder: '/srv/app' },
  { id: id(55), machine_id: NAS, keeper_id: 9, started_at: AT(STARTED), kind: 'claude', lead: ' Mia ', title: 'x', folder: '/srv/app' },
  { id: id(60), machine_id: PI, keeper_id: 2, started_at: AT(STARTED), kind: 'shell', folder: '/home/pi/' },
];
const REPO = 'ab12cd34-0000-4000-8000-0000000000b1';
const PLACES = [{ machine_id: NAS, repo: REPO, name: 'ombrel' }, { machine_id: HERE, repo: 'ab12cd34-0000-4000-8000-0000000000b2', name: 'mine' }];
const workspace = (tabs, more = {}) => ({
  version: 7, layout: { tabs }, terminals: TERMINALS, computers: COMPUTERS, here: HERE, places: PLACES, live: true, ...more,
});
const leaf = (pane) => ({ pane });
const H = (a, b) => ({ dir: 'h', a, b });

const drawer = (more = {}) => ({
  kind: 'drawer', shells: [{ id: 5, started: STARTED, title: 'zsh' }], unavailable: '', drawer: { open: true, full: false },
  layout: { tabs: [{ key: 'mine', tree: leaf(5), focus: 5 }], active: 'mine' }, carried: [], ...more,
});

const tabNames = (p) => p.page.locator('[role=tab]').allTextContents();

test('a live workspace merges with the drawer\'s own tab, is written back, and the carrying is recorded once', async () => {
  const p = await openTermPage(pages, { place: drawer() });
  await waitCalls(p, 'kept_attach');
  await p.emit('ombrel:workspace', workspace([{ key: 'w-nas', tree: H(leaf(id(50)), leaf(id(51))) }]));
  await waitCalls(p, 'kept_workspace_write');
  assert.deepEqual(await tabNames(p), ['photos sync', 'zsh']);
  assert.deepEqual(await argsOf(p, 'kept_workspace_write'), [{
    layout: { tabs: [{ key: 'w-nas', tree: H(leaf(id(50)), leaf(id(51))) }, { key: 'mine', tree: leaf(id(5)) }] },
    version: 7, waiting: false,
  }]);
  assert.deepEqual(await argsOf(p, 'kept_carried'), []);
  const echoed = [{ key: 'w-nas', tree: H(leaf(id(50)), leaf(id(51))) }, { key: 'mine', tree: leaf(id(5)) }];
  await p.emit('ombrel:workspace', workspace(echoed, { version: 8 }));
  await waitCalls(p, 'kept_carried');
  await p.emit('ombrel:workspace', workspace(echoed, { version: 9 }));
  assert.deepEqual(await argsOf(p, 'kept_carried'), [{ computer: HERE }]);
  assert.equal((await argsOf(p, 'kept_workspace_write')).length, 1);
  assert.deepEqual(await argsOf(p, 'kept_open'), [], 'the workspace keeps the drawer from opening a terminal by itself');

  await p.page.getByRole('tab', { name: 'photos sync' }).click();
  const shell = p.page.locator(`.term-remote[data-kept="${id(50)}"]`);
  await shell.waitFor();
  assert.equal(await shell.locator('.term-remote-what').textContent(), 'Shell · /srv/photos');
  assert.equal(await shell.locator('.term-remote-where').textContent(), 'Onlinenas');
  assert.equal(await shell.locator('.ui-badge').getAttribute('data-tone'), 'success');
  assert.equal(await shell.getAttribute('data-focused'), '');
  // The focused placeholder takes the keys, once the view has drawn.
  await p.page.waitForFunction((t) => document.activeElement?.dataset.kept === t, id(50));
  await p.screenshot('term-workspace-merged');
  await waitCalls(p, 'kept_remote_want', 2);
  assert.deepEqual((await argsOf(p, 'kept_remote_want')).at(-1), { terminals: [id(50), id(51)], ask: null });
  await p.page.locator(`.term-remote[data-kept="${id(51)}"]`).click();
  await p.page.waitForFunction((t) => window.__fake.calls.filter((c) => c.cmd === 'kept_layout').at(-1)?.args.layout.tabs[0].focus === t, id(51));
  assert.equal((await argsOf(p, 'kept_workspace_write')).length, 1, 'the focus is the drawer\'s own, not the workspace\'s');
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('the menu groups the other computers\' folders, agents and leads, sorted', async () => {
  const p = await openTermPage(pages, { place: drawer() });
  await waitCalls(p, 'kept_attach');
  assert.equal(await p.page.getByRole('button', { name: 'New terminal on another computer' }).count(), 0, 'not before a live workspace');
  await p.emit('ombrel:workspace', workspace([]));
  await p.page.getByRole('button', { name: 'New terminal on another computer' }).click();
  const menu = p.page.getByRole('menu', { name: 'New terminal on another computer' });
  await menu.waitFor();
  const groups = await menu.locator('.ui-menu-group').evaluateAll((gs) => gs.map((g) => ({
    title: g.querySelector('.ui-menu-title').textContent,
    entries: [...g.querySelectorAll('[role=menuitem]')].map((e) => [
      e.querySelector('.ui-menu-label').textContent, e.querySelector('.ui-menu-description')?.textContent ?? null, e.dataset.lead ?? null,
    ]),
  })));
  assert.deepEqual(groups, [
    {
      title: 'nas',
      entries: [
        ['New shell in Home folder on nas', null, null],
        ['New shell in ombrel on nas', null, null],
        ['New Claude Code session in Home folder on nas', null, null],
        ['New Claude Code session in ombrel on nas', null, null],
        ["Watch Docs 9's agent", null, null],
        ["Watch Docs 10's agent", null, null],
        ["Watch Fix login's agent", 'older', null],
        ['Open Mia', null, id(55)],
      ],
    },
    { title: 'pi', entries: [['New shell in Home folder on pi', null, null], ['New Claude Code session in Home folder on pi', null, null]] },
  ]);
  assert.equal(await menu.evaluate((m) => getComputedStyle(m).width), '320px');
  await p.screenshot('term-workspace-menu');
  await p.page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  await p.close();
});

test('with 16 tabs the menu offers only what opens in a tab already there', async () => {
  const tabs = Array.from({ length: 16 }, (_, i) => ({ key: `w${i}`, tree: leaf(id(100 + i)) }));
  const terminals = [...TERMINALS, ...tabs.map((t, i) => ({ id: id(100 + i), machine_id: NAS, keeper_id: 100 + i, started_at: AT(STARTED), kind: 'shell' }))];
  const p = await openTermPage(pages, { place: drawer({ shells: [], layout: null }) });
  await waitListening(p, 'ombrel:workspace');
  await p.emit('ombrel:workspace', workspace([...tabs, { key: 'w-agent', tree: leaf(id(54)) }], { terminals }));
  await p.page.waitForFunction(() => document.querySelectorAll('[role=tab]').length === 17);
  await p.page.getByRole('button', { name: 'New terminal on another computer' }).click();
  const labels = await p.page.locator('.ui-menu .ui-menu-label').allTextContents();
  assert.deepEqual(labels, ["Watch Docs 9's agent", "Watch Docs 10's agent", "Watch Fix login's agent", 'Open Mia'],
    'only nas has agents and leads, and no new shells or sessions');
  await p.page.getByRole('menuitem', { name: "Watch Fix login's agent" }).click();
  // The agent already stands in a tab, which comes to the front.
  await p.page.locator('[role=tab][aria-selected=true][data-tab-value="w-agent"]').waitFor();
  await p.page.getByRole('button', { name: 'New terminal on another computer' }).click();
  await p.page.getByRole('menuitem', { name: 'Open Mia' }).click();
  await p.page.locator('.term-status', { hasText: 'No room for another tab: close one first.' }).waitFor();
  await p.close();
});

test('orders show their words until the answer comes, or give up after 150,000 ms', async () => {
  const p = await openTermPage(pages, { place: drawer(), time: T0 });
  await p.page.clock.runFor(100);
  await waitCalls(p, 'kept_attach');
  await p.emit('ombrel:workspace', workspace([]));
  const status = p.page.locator('.term-tabs .term-status');
  const menu = p.page.getByRole('button', { name: 'New terminal on another computer' });

  await menu.click();
  await p.page.getByRole('menuitem', { name: 'New shell in ombrel on nas' }).click();
  await status.filter({ hasText: 'Opening a shell on nas…' }).waitFor();
  assert.deepEqual(await argsOf(p, 'kept_order'), [{ order: { what: 'open', machine: NAS, kind: 'shell', repo: REPO } }]);
  await p.page.clock.runFor(149_999);
  assert.equal(await status.textContent(), 'Opening a shell on nas…');
  await p.page.clock.runFor(1);
  await status.filter({ hasText: 'No word came back on that. Look for it in a moment, or try again.' }).waitFor();

  await menu.click();
  await p.page.getByRole('menuitem', { name: 'New Claude Code session in Home folder on pi' }).click();
  await status.filter({ hasText: 'Opening Claude Code on pi…' }).waitFor();
  await p.emit('ombrel:order-said', { words: 'Claude Code is starting on pi.' });
  await status.filter({ hasText: 'Claude Code is starting on pi.' }).waitFor();
  await p.page.clock.runFor(150_000);
  assert.equal(await status.textContent(), 'Claude Code is starting on pi.', 'the answered order has no timer left');

  // An agent's pane cannot be closed from here; a lead's Claude Code can.
  await menu.click();
  await p.page.getByRole('menuitem', { name: "Watch Fix login's agent" }).click();
  await p.page.locator('[role=tab][aria-selected=true][data-tab-value^="open-"]').waitFor();
  const opened = await p.page.locator('[role=tab][aria-selected=true]').getAttribute('data-tab-value');
  assert.match(opened, /^open-c0ffee00-[a-z0-9]{12}$/);
  await p.page.keyboard.press('Control+Shift+W');
  await menu.click();
  await p.page.locator(`[role=menuitem][data-lead="${id(55)}"]`).click();
  await p.page.locator('[role=tab][aria-selected=true]', { hasText: 'Mia · nas' }).waitFor();
  assert.equal(await p.page.locator('[role=tab][aria-selected=true]').textContent(), 'Mia · nas');
  await p.page.keyboard.press('Control+Shift+W');
  await status.filter({ hasText: 'Closing it on nas…' }).waitFor();
  assert.deepEqual((await argsOf(p, 'kept_order')).slice(2), [{ order: { what: 'close', terminal: id(55) } }]);
  await p.emit('ombrel:order-said', { words: '' });
  await p.page.waitForFunction(() => document.querySelector('.term-tabs .term-status') === null);
  assert.deepEqual(await tabNames(p), ['zsh', 'app · nas', 'Mia · nas'], 'a pane closed by an order stays until the workspace drops it');

  await p.answer('kept_order', { error: "The server's page has not handed over the workspace yet." });
  await p.page.keyboard.press('Control+Shift+W');
  await status.filter({ hasText: "The server's page has not handed over the workspace yet." }).waitFor();
  await p.close();
});

test('a remote pane is a live view while the drawer may watch it, else a placeholder', async () => {
  const layout = { tabs: [{ key: 'w-nas', tree: H(leaf(id(50)), leaf(id(60))), focus: id(50) }], active: 'w-nas' };
  const p = await openTermPage(pages, {
    place: drawer({ shells: [], layout, workspace: { ...workspace(layout.tabs), live: undefined } }),
    answers: { kept_remote: { value: { lines: [{ terminal: id(50) }], token: null } } },
  });
  // The workspace the app kept names the terminals until a live one comes.
  const live = p.page.locator(`.term-remote-live[data-kept="${id(50)}"]`);
  await live.waitFor();
  assert.equal(await live.getAttribute('data-focused'), '');
  assert.equal(await live.getAttribute('data-state'), 'asking', 'a line without a ticket waits for one');
  assert.equal(await live.locator('.term-remote-says').textContent(), 'Connecting…');
  await p.page.waitForFunction((t) => window.__fake.calls.some((c) => c.cmd === 'kept_remote_want' && c.args.terminals.join() === t), [id(50), id(60)].join());
  assert.equal(await p.page.locator(`.term-remote[data-kept="${id(60)}"]`).count(), 1, 'a terminal without a line stays a placeholder');
  await p.screenshot('term-workspace-remote');

  const offline = COMPUTERS.map((c) => (c.id === NAS ? { ...c, online: false } : c));
  await p.emit('ombrel:workspace', workspace(layout.tabs.map(({ key, tree }) => ({ key, tree })), { version: 8, computers: offline }));
  const placeholder = p.page.locator(`.term-remote[data-kept="${id(50)}"][data-offline]`);
  await placeholder.waitFor();
  assert.equal(await placeholder.locator('.term-remote-where').textContent(), 'Offlinenas is offline');
  await p.page.waitForFunction((t) => window.__fake.calls.filter((c) => c.cmd === 'kept_remote_want').at(-1).args.terminals.join() === t, id(60));
  assert.equal(await p.page.locator('.term-remote-live').count(), 0);
  assert.deepEqual(await p.problems(), []);
  await p.close();
});

test('a remote pane beside a kept one shows the other computer\'s screen live, through the relay', async () => {
  const relay = await startRelay();
  const livePages = await Pages.start({
    args: [`--host-resolver-rules=MAP ${new URL(relay.url).hostname} 127.0.0.1:${relay.port}`, `--ignore-certificate-errors-spki-list=${relay.spki}`],
  });
  try {
    const remote = relay.terminal('tk-nas-50');
    remote.screen = makeFrames({ cols: 60, rows: 16, steps: [{ feed: '\x1b[1;32mnas\x1b[0m:/srv/photos$ rsync -a . /backup\r\nsent 4,210 files' }, { frame: { seq: 1, full: true } }] });
    const line = {
      terminal: id(50), ticket: remote.ticket, topic: `ombrel-term:${remote.ticket}`, relay: { url: relay.url, pass: 'p1.x' },
      seal: remote.sealKeys, type: true,
    };
    const layout = { tabs: [{ key: 'w-nas', tree: H(leaf(5), leaf(id(50))), focus: 5 }], active: 'w-nas' };
    const p = await openTermPage(livePages, { place: drawer({ layout }), answers: { kept_remote: { value: { lines: [line] } } } });
    await waitCalls(p, 'kept_attach');
    await p.page.evaluate((frame) => window.__fake.app.frame(5, frame), screenFrame('mia@laptop:~$ ls\r\nnotes  src', { cols: 50, rows: 20 }));
    await p.emit('ombrel:workspace', workspace([{ key: 'w-nas', tree: H(leaf(id(5)), leaf(id(50))) }]));
    await p.page.locator(`.term-remote-live[data-kept="${id(50)}"][data-state=live]`).waitFor();
    await p.page.waitForFunction(() => [...document.querySelectorAll('.term-remote-live canvas')].some((c) => c.width > 0));
    assert.deepEqual(await tabNames(p), ['zsh']);
    assert.ok(remote.heard.some((m) => m.t === 'whole'), 'the view asked the helper for the whole screen');
    await p.screenshot('term-workspace-live');
    assert.deepEqual(await p.problems(), []);
    await p.close();
  } finally {
    await livePages.stop();
    await relay.stop();
  }
});
