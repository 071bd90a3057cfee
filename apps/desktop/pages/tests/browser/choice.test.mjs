// The server choice screens in chromium: sign-in, where and the account's
// servers.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const LINUX = { value: { app: 'Ombrel', version: '0.1.28', system: 'linux', follow: null } };
const HOSTED = 'https://ombrel.cloud';
const WHERE = { screen: 'where', address: null, error: null, changing: false, adding: false, hosted: true };
const sent = async (p, cmd) => (await p.calls(cmd)).map((c) => c.args);

test('connecting a typed address tries its candidates and shows the first failure', async () => {
  const p = await pages.open({ answers: {
    app_info: LINUX,
    screen_state: { value: { screen: 'signIn', error: null } },
    connect_server: { queue: [{ error: 'Nothing answered at http://nas.' }, { error: 'Nothing answered at https://nas.' }] },
  } });
  const field = p.page.getByRole('textbox', { name: 'Its address, or an invite link' });
  await field.fill('  nas ');
  await field.press('Enter');
  const banner = p.page.getByRole('alert');
  await banner.waitFor();
  assert.equal(await banner.textContent(), 'Nothing answered at http://nas.');
  assert.deepEqual(await sent(p, 'connect_server'), [{ address: 'http://nas' }, { address: 'https://nas' }]);
  assert.equal(await field.inputValue(), '  nas ', 'a failure answered by the command keeps the typed text');
  await p.close();
});

test('sign-in sends the way and the e-mail as typed, and shows the app\'s answer', async () => {
  const p = await pages.open({ answers: {
    screen_state: { value: { screen: 'signIn', error: null } },
    sign_in_ombrel: { queue: [{ value: null }, { value: null }, { error: 'Type the email of your Ombrel account.' }] },
  } });
  await p.page.getByRole('button', { name: 'Continue with GitHub' }).click();
  await p.page.getByRole('button', { name: 'Continue with Google' }).click();
  await p.page.getByRole('button', { name: 'Continue', exact: true }).click();
  await p.page.getByRole('alert').filter({ hasText: 'Type the email of your Ombrel account.' }).waitFor();
  assert.deepEqual(await sent(p, 'sign_in_ombrel'), [{ with: 'github' }, { with: 'google' }, { with: 'email', email: '' }]);
  await p.close();
});

test('the where screen picks its first choice from the record', async () => {
  const p = await pages.open({ answers: { screen_state: { value: { ...WHERE, address: `${HOSTED}/` } } } });
  const hosted = p.page.getByRole('radio', { name: "Ombrel's hosted service" });
  await hosted.waitFor();
  assert.equal(await hosted.isChecked(), true);
  const field = p.page.getByRole('textbox', { name: 'Address or invite link' });
  assert.equal(await field.inputValue(), '');
  await p.page.getByRole('button', { name: 'Continue' }).click();
  assert.deepEqual(await sent(p, 'connect_server'), [{ address: HOSTED }]);

  await p.show({ ...WHERE, address: 'http://nas.local', error: 'Nothing answered at http://nas.local.' });
  await p.page.getByRole('alert').waitFor();
  assert.equal(await field.inputValue(), 'http://nas.local');
  assert.equal(await p.page.getByRole('radio', { name: 'A server that is already running' }).isChecked(), true);

  await p.page.getByRole('radio', { name: 'Host one on this computer' }).check();
  await p.page.getByRole('button', { name: 'Open the guide' }).waitFor();
  assert.equal(await p.page.getByRole('alert').count(), 0, 'choosing clears the error');
  await field.focus();
  await p.page.getByRole('button', { name: 'Continue' }).waitFor();
  assert.equal(await p.page.getByRole('radio', { name: 'A server that is already running' }).isChecked(), true);
  await p.close();
});

test('adding a server offers the account\'s servers, and the secondary button closes the screen', async () => {
  const p = await pages.open({ answers: {
    screen_state: { value: { ...WHERE, adding: true, hosted: false } },
    account_ombrels: { value: [{ name: 'Team', address: 'https://team.example.org/' }] },
    add_remembered: { error: 'That is not one of your account\'s Ombrels.' },
  } });
  await p.page.getByRole('heading', { name: 'Add another Ombrel' }).waitFor();
  assert.equal(await p.page.getByRole('radio').count(), 2);
  await p.page.getByText("Yours, or your team's. Paste its address or an invite link.").waitFor();
  await p.page.getByText('team.example.org', { exact: true }).waitFor();
  await p.page.getByRole('button', { name: 'Add', exact: true }).click();
  await p.page.getByRole('alert').filter({ hasText: "That is not one of your account's Ombrels." }).waitFor();
  await p.page.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(await sent(p, 'add_remembered'), [{ address: 'https://team.example.org/' }]);
  assert.equal((await p.calls('close_screen')).length, 1);
  await p.close();
});

test('the account\'s servers are ticked in order, the hosted service never sent', async () => {
  const p = await pages.open({ answers: {
    app_info: LINUX,
    screen_state: { value: { screen: 'yourOmbrels', email: 'ada@example.org', orgs: ['Acme'],
      ombrels: [{ name: 'Nas', address: 'http://nas.local' }, { name: 'Work', address: 'https://work.example.org' }], error: null } },
  } });
  await p.page.getByText('This computer works for').waitFor();
  const hosted = p.page.getByRole('checkbox', { name: 'ombrel.cloud' });
  assert.deepEqual([await hosted.isChecked(), await hosted.isDisabled()], [true, true]);
  await p.page.getByText('Acme · ombrel.cloud').waitFor();
  await p.page.getByRole('checkbox', { name: 'Work' }).check();
  await p.page.getByRole('checkbox', { name: 'Nas' }).check();
  await p.page.getByRole('button', { name: 'Continue' }).click();
  await p.page.getByRole('checkbox', { name: 'Work' }).uncheck();
  await p.page.getByRole('checkbox', { name: 'Nas' }).uncheck();
  await p.page.getByRole('button', { name: 'Continue' }).click();
  assert.deepEqual(await sent(p, 'tick_ombrels'), [{ origins: ['https://work.example.org', 'http://nas.local'] }, { origins: [] }]);
  await p.close();
});

test('screenshots of the where screen, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const p = await pages.open({ scheme, answers: { app_info: LINUX, screen_state: { value: { ...WHERE, changing: true, error: 'Nothing answered at http://nas.local. Check that the server is on.' } } } });
    await p.page.getByRole('alert').waitFor();
    await p.screenshot(`where-${scheme}`);
    assert.deepEqual(await p.problems(), []);
    await p.close();
  }
});
