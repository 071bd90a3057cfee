// The servers screen and removal in chromium.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const HOME = { origin: 'http://nas.local/', name: 'nas.local', first: true, helper: 'running', computer: { id: 'c1' }, folders: 2, working: 1 };
const WORK = { origin: 'https://work.example.org', name: 'Work', first: false, helper: 'held', computer: null, folders: 0, working: 0 };
const LAB = { origin: 'http://10.0.0.5:8080', name: '', first: false, helper: 'mystery', computer: { id: 'c2' } };
const screen = (remove = null) => ({ value: { screen: 'ombrels', remove } });
const sent = async (p, cmd) => (await p.calls(cmd)).map((c) => c.args);

test('each server has its row: name, address line, helper words and the remote terminals switch', async () => {
  const p = await pages.open({ answers: {
    screen_state: screen(), ombrels: { value: [HOME, WORK, LAB] },
    remote_terminals: { queue: [{ value: { on: true } }, { error: 'The helper is not running.' }, { error: 'The helper refused.' }] },
  } });
  const rows = p.page.locator('.ui-list-row');
  await rows.first().waitFor();
  assert.deepEqual(await p.page.locator('.ui-list-row .ui-list-description > div > span:first-child').allTextContents(),
    ['Working here', "work.example.org · Waiting for its server's helper", 'Not working here right now']);
  await p.page.getByText('Updates the app').waitFor();
  const home = p.page.getByRole('switch', { name: 'Remote terminals' }).first();
  await home.waitFor();
  assert.equal(await p.page.getByRole('switch').count(), 2, 'only servers this computer is added to');
  assert.equal(await home.isChecked(), true);
  const lab = p.page.getByRole('switch').nth(1);
  assert.equal(await lab.isDisabled(), true);
  await p.page.getByText('The helper is not running. Type ombrel terminals on in a terminal on this computer.').waitFor();

  await home.click();
  await p.page.getByText('The helper refused.').waitFor();
  assert.equal(await home.isChecked(), true, 'a failed change keeps the old position');
  assert.deepEqual(await sent(p, 'remote_terminals'), [
    { origin: 'http://nas.local/' }, { origin: 'http://10.0.0.5:8080' }, { origin: 'http://nas.local/', on: false },
  ]);
  await p.page.getByRole('button', { name: 'Remove Work, work.example.org…' }).waitFor();
  await p.close();
});

test('removing the first of three offers the others and sends the one picked', async () => {
  const p = await pages.open({ answers: {
    screen_state: screen(), ombrels: { value: [HOME, WORK, LAB] },
    remove_ombrel: { queue: [{ error: 'Choose which Ombrel updates the app.' }, { value: null }] },
  } });
  await p.page.getByRole('button', { name: 'Remove nas.local, nas.local…' }).click();
  await p.page.getByRole('heading', { name: 'Remove nas.local from this computer?' }).waitFor();
  assert.deepEqual(await p.page.locator('.column p').allTextContents(), [
    'Its server and everything on it stay as they are: its cards, orgs and people are not touched, and you can add it again later.',
    'From this computer: its helper stops, this computer is signed out of it, and its 2 card folders here are deleted. Your repos, the ones Ombrel cloned for it, and their branches stay.',
    '1 agent is working for it here now. Its folder goes too, so that work stops here.',
    'nas.local updates this app now. The Ombrel you pick updates it from now on, and the app restarts.',
  ]);
  assert.deepEqual(await p.page.getByRole('radio').evaluateAll((r) => r.map((e) => [e.value, e.checked])),
    [['https://work.example.org', true], ['http://10.0.0.5:8080', false]]);
  await p.page.getByRole('button', { name: 'Remove', exact: true }).click();
  await p.page.getByRole('alert').filter({ hasText: 'Choose which Ombrel updates the app.' }).waitFor();
  await p.page.getByRole('radio', { name: '10.0.0.5:8080' }).check();
  await p.page.getByRole('button', { name: 'Remove', exact: true }).click();
  await p.page.getByRole('heading', { name: 'Your Ombrels' }).waitFor();
  assert.deepEqual(await sent(p, 'remove_ombrel'), [
    { origin: 'http://nas.local/', next: 'https://work.example.org' },
    { origin: 'http://nas.local/', next: 'http://10.0.0.5:8080' },
  ]);
  assert.equal((await p.calls('ombrels')).length, 2, 'the list loads again after a removal');
  await p.close();
});

test('a record naming a server to remove opens its removal; one not in the list shows the list', async () => {
  const p = await pages.open({ answers: { screen_state: screen('https://work.example.org'), ombrels: { value: [HOME, WORK] } } });
  await p.page.getByRole('heading', { name: 'Remove Work from this computer?' }).waitFor();
  await p.page.getByText('work.example.org', { exact: true }).waitFor();
  assert.equal(await p.page.locator('.column p').count(), 3, 'the address line and two lines');
  assert.equal(await p.page.getByRole('radio').count(), 0);
  await p.page.getByRole('button', { name: 'Remove', exact: true }).click();
  await p.page.getByRole('heading', { name: 'Your Ombrels' }).waitFor();
  assert.deepEqual(await sent(p, 'remove_ombrel'), [{ origin: 'https://work.example.org', next: null }]);

  await p.show({ screen: 'ombrels', remove: 'http://gone.example' });
  await p.page.locator('.ui-list-row').first().waitFor();
  assert.equal(await p.page.getByRole('heading', { name: 'Your Ombrels' }).count(), 1);
  await p.close();
});

test('a failed list keeps the spinner and shows why; the buttons add and close', async () => {
  const p = await pages.open({ answers: { screen_state: screen(), ombrels: { error: 'The servers could not be read.' } } });
  await p.page.getByRole('alert').filter({ hasText: 'The servers could not be read.' }).waitFor();
  await p.page.getByRole('status', { name: 'Reading your Ombrels' }).waitFor();
  await p.page.getByRole('button', { name: 'Add another Ombrel…' }).click();
  await p.page.getByRole('button', { name: 'Done' }).click();
  assert.deepEqual([(await p.calls('add_ombrel')).length, (await p.calls('close_screen')).length], [1, 1]);
  await p.close();
});
