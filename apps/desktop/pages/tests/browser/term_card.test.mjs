// The card's own terminal, the "Agent" tab of the terminal page in a card,
// with the fake app: stepping in by typing, the strip over the screen, and
// the wheel while watching.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';
import { argsOf, openTermPage, screenFrame, waitCalls } from './term_app.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
const CARD = { kind: 'card', shells: [], layout: null, unavailable: '' };
const msg = (p, m) => p.page.evaluate((x) => window.__fake.app.msg('card', x), m);
const frame = (p, f) => p.page.evaluate((x) => window.__fake.app.frame('card', x), f);

async function openCard(options = {}) {
  const p = await openTermPage(pages, { label: 'card-term', place: CARD, ...options });
  // A stopped clock holds the page's first effects until it moves.
  if (options.time) await p.page.clock.runFor(100);
  await waitCalls(p, 'term_attach');
  await p.page.locator('.term-agent').waitFor();
  return p;
}

test('"ls" and Enter while watching step in once and are written 400 ms after the first frame in mode "in"', async () => {
  const p = await openCard({ time: T0 });
  const first = screenFrame('agent at work', { seq: 1 });
  await frame(p, first);
  await p.page.keyboard.type('ls');
  await p.page.keyboard.press('Enter');
  await waitCalls(p, 'term_step_in');
  assert.equal((await p.calls('term_step_in')).length, 1);
  assert.deepEqual(await p.calls('term_write'), []);

  await msg(p, { t: 'mode', mode: 'in' });
  await p.page.locator('.term-agent[data-mode=in]').waitFor();
  await p.page.clock.runFor(1000);
  assert.deepEqual(await p.calls('term_write'), [], 'nothing before the next frame');
  await frame(p, screenFrame('agent at work', { seq: 2 }));
  await p.page.clock.runFor(399);
  assert.deepEqual(await p.calls('term_write'), []);
  await p.page.clock.runFor(1);
  assert.deepEqual(await argsOf(p, 'term_write'), [{ data: 'ls\r' }]);
  await frame(p, screenFrame('agent at work', { seq: 3 }));
  await p.page.clock.runFor(1000);
  assert.equal((await p.calls('term_write')).length, 1, 'one flush per "in"');
  assert.equal((await p.calls('term_step_in')).length, 1);
  await p.close();
});

test('a "watching" that crosses a step-in on its way keeps what was typed for it', async () => {
  const p = await openCard();
  await frame(p, screenFrame('agent at work', { seq: 1 }));
  await p.page.keyboard.type('sleep ');
  await waitCalls(p, 'term_step_in');
  // The replay of an attach made before the step-in arrives after the keys.
  await msg(p, { t: 'mode', mode: 'watching' });
  await p.page.keyboard.type('1');
  await p.page.keyboard.press('Enter');
  await msg(p, { t: 'mode', mode: 'in' });
  await p.page.locator('.term-agent[data-mode=in]').waitFor();
  await frame(p, screenFrame('agent at work', { seq: 2 }));
  await waitCalls(p, 'term_write');
  assert.deepEqual(await argsOf(p, 'term_write'), [{ data: 'sleep 1\r' }]);
  assert.equal((await p.calls('term_step_in')).length, 1);
  await p.close();
});

test('keys with Control, Alt or Meta, or while another tab is in front, step nothing in', async () => {
  const p = await openCard({ place: { ...CARD, shells: [{ id: 7, started: 1 }] } });
  await p.page.keyboard.press('Alt+x');
  await p.page.keyboard.press('Control+l');
  await p.page.getByRole('tab', { name: 'shell 1' }).click();
  await p.page.locator('.term-page[data-front] .term-kept[data-kept="7"]').waitFor();
  await waitCalls(p, 'kept_attach');
  await p.page.keyboard.type('x');
  await waitCalls(p, 'kept_write');
  assert.deepEqual(await p.calls('term_step_in'), []);
  assert.deepEqual(await argsOf(p, 'kept_write'), [{ id: 7, data: 'x' }]);
  await p.close();
});

test('typing into the settings dialog over the card terminal steps nothing in', async () => {
  const p = await openCard();
  await p.page.keyboard.press('Control+Comma');
  const dialog = p.page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  await p.page.keyboard.press('Control+Tab');
  const name = dialog.getByRole('textbox', { name: 'Profile 1 name' });
  await name.click();
  await p.page.keyboard.type('Work');
  assert.equal(await name.inputValue(), 'DefaultWork');
  assert.deepEqual(await p.calls('term_step_in'), []);
  await p.close();
});

test('the agent tab stays first: tabs of a card drag among themselves', async () => {
  const layout = { tabs: [{ key: 'ka', tree: { pane: 1 }, focus: 1 }, { key: 'kb', tree: { pane: 2 }, focus: 2 }], active: 'agent' };
  const p = await openCard({ place: { ...CARD, shells: [{ id: 1, started: 1 }, { id: 2, started: 1 }], layout } });
  await waitCalls(p, 'kept_attach', 2);
  const box = async (v) => p.page.locator(`[data-tab-value="${v}"]`).boundingBox();
  const [a, b, agent] = [await box('ka'), await box('kb'), await box('agent')];
  await p.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await p.page.mouse.down();
  await p.page.mouse.move(agent.x + 2, a.y + a.height / 2, { steps: 5 });
  await p.page.mouse.up();
  await p.page.waitForFunction(() => [...document.querySelectorAll('[data-tab-value]')].map((e) => e.dataset.tabValue).join() === 'agent,kb,ka');
  await p.close();
});

test('the strip over the card terminal', async () => {
  // [messages, frames between the mode and the end, status, button]
  const cases = [
    [[{ t: 'mode', mode: 'in' }], false, null, 'Leave'],
    [[{ t: 'mode', mode: 'watching' }], false, null, null],
    [[{ t: 'mode', mode: 'watching' }, { t: 'exit', code: 1, why: 'The terminal did not start: no helper' }], false,
      'The terminal did not start: no helper', null],
    [[{ t: 'mode', mode: 'watching' }, 'frame', { t: 'exit', code: 1, why: 'The agent stopped.' }], true, null, null],
    [[{ t: 'mode', mode: 'in' }, { t: 'exit', code: 0 }], false, 'The session ended.', null],
    [[{ t: 'exit', why: 'gone' }, { t: 'mode', mode: 'watching' }], false, null, null],
  ];
  const p = await openCard();
  for (const [messages, , status, button] of cases) {
    await p.page.reload();
    await waitCalls(p, 'term_attach');
    await p.page.evaluate(() => { window.__fake.calls.length = 0; });
    for (const m of messages) {
      if (m === 'frame') await frame(p, screenFrame('work'));
      else await msg(p, m);
    }
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const strip = p.page.locator('.term-agent .term-strip');
    const name = JSON.stringify(messages);
    if (!status && !button) {
      assert.equal(await strip.count(), 0, name);
      continue;
    }
    assert.equal(await strip.locator('.term-status').count(), status ? 1 : 0, name);
    if (status) assert.equal(await strip.locator('.term-status').textContent(), status, name);
    assert.equal(await strip.locator('button').count(), button ? 1 : 0, name);
    if (button) {
      await p.screenshot('term-card-in');
      await strip.getByRole('button', { name: button }).click();
      await waitCalls(p, 'term_leave');
    }
  }
  await p.close();
});

test('the wheel while watching scrolls the history, or reports to a program that asked for the mouse', async () => {
  const ESC = '\x1b';
  // [what the program set up, wheel reports, scroll deltas]; three lines
  // away from the person show three older lines.
  const cases = [
    ['', 0, [3]],
    [`${ESC}[?1000h`, 3, []],
    [`${ESC}[?1049h`, 0, []],
  ];
  for (const [setup, reports, deltas] of cases) {
    const p = await openCard();
    await p.page.mouse.move(300, 300);
    await p.page.mouse.wheel(0, -200);
    assert.deepEqual(await p.calls('term_scroll'), [], 'nothing painted yet');
    await frame(p, screenFrame(`${setup}text`, { cols: 80, rows: 24 }));
    await p.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'term_ack'));
    const rows = 24;
    const cell = await p.page.evaluate((r) => document.querySelector('.term-screen canvas').getBoundingClientRect().height / r, rows);
    await p.page.mouse.wheel(0, -3 * cell - cell / 4);
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    const mouse = await argsOf(p, 'term_mouse');
    assert.equal(mouse.length, reports, setup);
    if (reports) assert.equal(mouse[0].ev.kind, 'wheelup');
    assert.deepEqual((await argsOf(p, 'term_scroll')).map((a) => a.delta), deltas, setup);
    await p.close();
  }
});

test('a card with no kept terminals shows its Agent tab and the new-terminal button, and no empty state', async () => {
  const p = await openCard();
  await frame(p, screenFrame('\x1b[1;35mclaude\x1b[0m working on the card…'));
  await p.page.getByRole('button', { name: "New terminal in this card's folder" }).waitFor();
  assert.deepEqual(await p.page.getByRole('tab').allTextContents(), ['Agent']);
  assert.equal(await p.page.locator('.term-empty').count(), 0);
  assert.equal(await p.page.getAttribute('.term-area', 'data-place'), 'card');
  await p.screenshot('term-card');
  await p.close();
});

test('a refused step-in is said in the card and what was typed for it is not written later', async () => {
  const p = await openCard();
  await p.answer('term_step_in', { error: 'The helper is not run by this app.' });
  await frame(p, screenFrame('agent at work', { seq: 1 }));
  await p.page.keyboard.type('a');
  await p.page.locator('.term-status', { hasText: 'Stepping in failed: The helper is not run by this app.' }).waitFor();
  assert.equal((await p.calls('term_step_in')).length, 1);

  await p.answer('term_step_in', undefined);
  await p.page.keyboard.type('c');
  await waitCalls(p, 'term_step_in', 2);
  await msg(p, { t: 'mode', mode: 'in' });
  await p.page.locator('.term-agent[data-mode=in]').waitFor();
  assert.equal(await p.page.locator('.term-status').count(), 0, 'the failure is gone once stepped in');
  await frame(p, screenFrame('agent at work', { seq: 2 }));
  await waitCalls(p, 'term_write');
  assert.deepEqual(await argsOf(p, 'term_write'), [{ data: 'c' }]);
  await p.close();
});

test('the card view is a shell view, whose keys the window leaves to it, only while stepped in', async () => {
  const p = await openCard();
  const marked = () => p.page.locator('.term-agent .vsl-view').evaluate((el) => el.hasAttribute('data-shell-keys'));
  assert.equal(await marked(), false, 'watching');
  await msg(p, { t: 'mode', mode: 'in' });
  await p.page.locator('.term-agent[data-mode=in]').waitFor();
  assert.equal(await marked(), true, 'stepped in');
  await msg(p, { t: 'mode', mode: 'watching' });
  await p.page.locator('.term-agent[data-mode=watching]').waitFor();
  assert.equal(await marked(), false, 'watching again');
  await p.close();
});

test('keys typed as the card page starts, before its place is read, step in and are all written', async () => {
  const p = await openCard({ answers: { kept_place: { hold: true } } });
  await p.page.keyboard.type('card');
  await waitCalls(p, 'term_step_in');
  await p.settle('kept_place', { value: CARD });
  await p.page.keyboard.type('-first');
  await msg(p, { t: 'mode', mode: 'in' });
  await frame(p, screenFrame('$ ', { seq: 1 }));
  await waitCalls(p, 'term_write');
  assert.deepEqual(await argsOf(p, 'term_write'), [{ data: 'card-first' }]);
  assert.equal((await p.calls('term_step_in')).length, 1);
  await p.close();
});
