// The terminal settings dialog of the terminal page with the fake app: what
// it saves for each change, what "Cancel" puts back, its keys, and what the
// page shows when the settings cannot be read.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Pages } from './harness.mjs';
import { META, SETTINGS, argsOf, openTermPage, waitCalls } from './term_app.mjs';

let pages;
before(async () => { pages = await Pages.start(); });
after(async () => { await pages?.stop(); });

const PLACE = { kind: 'drawer', shells: [{ id: 5, started: 1 }], layout: null, unavailable: '', drawer: { open: true, full: false } };
const patches = async (p) => (await argsOf(p, 'term_settings_set')).map((a) => a.patch);

async function openDialog(options = {}) {
  const p = await openTermPage(pages, { label: 'drawer', place: PLACE, ...options });
  await waitCalls(p, 'kept_attach');
  await p.page.locator('.term-kept[data-kept="5"][data-focused]').waitFor();
  await p.page.keyboard.press('Control+Shift+Comma');
  const dialog = p.page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  return { p, dialog };
}

// Moves the size slider through `values` as a drag does, then lets go.
function dragSlider(p, values) {
  return p.page.evaluate((vs) => {
    const slider = document.querySelector('.ui-slider-input');
    for (const v of vs) {
      slider.value = String(v);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
    slider.dispatchEvent(new Event('change', { bubbles: true }));
  }, values);
}

test('the size slider saves once when the drag ends, and nothing when it ends where it began', async () => {
  const { p, dialog } = await openDialog();
  assert.equal(await dialog.locator('.term-saved').textContent(), 'Saved to ~/.config/vsl/terminal.json');
  assert.equal(await dialog.locator('.term-saved').getAttribute('title'), META.path);
  await dragSlider(p, [15, 16, 17, 18]);
  await waitCalls(p, 'term_settings_set');
  await dialog.locator('.ui-slider-value', { hasText: '18px' }).waitFor();
  await dragSlider(p, [17, 16, 15, 14, 15, 18]);
  await dragSlider(p, [19, 18]);
  await p.page.waitForFunction(() => document.querySelector('.ui-slider-value').textContent === '18px');
  assert.deepEqual(await patches(p), [{ font_size_px: 18 }]);
  await p.screenshot('term-settings-look');
  await dialog.getByRole('button', { name: 'Done' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await patches(p), [{ font_size_px: 18 }], 'Done saves nothing more');
  await p.close();
});

test('"Add profile" names the new profile after the first free number and selects its name', async () => {
  const settings = { ...SETTINGS, profiles: [{ name: 'Default' }, { name: 'Zsh', shell: '/bin/zsh' }, { name: 'profile 4' }] };
  const { p, dialog } = await openDialog({ settings });
  await p.page.keyboard.press('Control+Tab');
  await dialog.getByRole('tab', { name: 'Session', selected: true }).waitFor();
  await dialog.getByRole('button', { name: 'Add profile' }).click();
  await waitCalls(p, 'term_settings_set');
  assert.deepEqual(await patches(p), [{ profiles: [...settings.profiles, { name: 'Profile 5' }] }]);
  await p.page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Profile 4 name');
  assert.deepEqual(await p.page.evaluate(() => [document.activeElement.value, document.activeElement.selectionStart, document.activeElement.selectionEnd]), ['Profile 5', 0, 9]);
  await p.screenshot('term-settings-session');

  // Enter in a row's input only commits the row; leaving a cleared shell removes it.
  const zshShell = dialog.getByRole('textbox', { name: 'Profile 2 shell' });
  await zshShell.fill('  ');
  await zshShell.press('Enter');
  await waitCalls(p, 'term_settings_set', 2);
  assert.deepEqual((await patches(p))[1].profiles[1], { name: 'Zsh' });
  const name = dialog.getByRole('textbox', { name: 'Profile 1 name' });
  await name.fill('');
  await dialog.getByRole('textbox', { name: 'Profile 1 folder' }).click();
  assert.equal((await p.calls('term_settings_set')).length, 2, 'moving within the row commits nothing');
  await dialog.getByRole('tab', { name: 'Session' }).click();
  await waitCalls(p, 'term_settings_set', 3);
  assert.deepEqual((await patches(p))[2].profiles[0], { name: '' });
  assert.equal(await dialog.count(), 1, 'the dialog stays open');
  await p.page.keyboard.press('Control+Tab');
  await dialog.getByRole('tab', { name: 'Look', selected: true }).waitFor();
  await p.close();
});

test('"Cancel" puts back its own change but keeps one made elsewhere', async () => {
  const { p, dialog } = await openDialog();
  await dialog.getByRole('combobox', { name: 'Font' }).click();
  assert.equal(await dialog.locator('.ui-select-search').count(), 0, 'eight faces need no search box');
  await dialog.getByRole('option', { name: 'Hack' }).click();
  await waitCalls(p, 'term_settings_set');
  await p.page.evaluate(() => {
    const { app } = window.__fake;
    app.settings = { ...app.settings, font_size_px: 20 };
    window.__fake.emit('ombrel:term-settings', null);
  });
  await dialog.locator('.ui-slider-value', { hasText: '20px' }).waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await waitCalls(p, 'term_settings_set', 2);
  assert.deepEqual(await patches(p), [{ font_face: 'Hack' }, { font_face: 'GohuFont uni14 Nerd Font Mono' }]);
  await p.close();
});

test('Enter on the slider and Control+comma close the dialog as "Done"; Escape as "Cancel"', async () => {
  const cases = [
    ['Enter', async (dialog) => dialog.locator('.ui-slider-input').focus(), []],
    ['Control+Comma', async (dialog) => dialog.getByRole('combobox', { name: 'Font' }).focus(), []],
    ['Escape', async () => {}, [{ cursor: 'block' }]],
  ];
  for (const [key, place, after] of cases) {
    const { p, dialog } = await openDialog();
    await dialog.getByRole('radio', { name: 'Bar' }).click();
    await waitCalls(p, 'term_settings_set');
    await place(dialog);
    await p.page.keyboard.press(key);
    await dialog.waitFor({ state: 'detached' });
    if (after.length) await waitCalls(p, 'term_settings_set', 2);
    assert.deepEqual(await patches(p), [{ cursor: 'bar' }, ...after], key);
    // The terminal has the focus back and did not get the key.
    await p.page.locator('.term-kept[data-kept="5"] textarea:focus').waitFor();
    assert.deepEqual(await argsOf(p, 'kept_write'), [], key);
    await p.close();
  }
});

test('a face the app does not offer is listed first with a search box; a refused save is shown', async () => {
  const { p, dialog } = await openDialog({ settings: { ...SETTINGS, font_face: 'Iosevka' }, answers: { term_settings_set: { error: 'That is not a value for cursor.' } } });
  await dialog.getByRole('combobox', { name: 'Font' }).click();
  await dialog.locator('.ui-select-search').waitFor();
  const options = await dialog.getByRole('option').allTextContents();
  assert.equal(options.length, 9);
  assert.equal(options[0], 'Iosevka');
  await p.page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 1, 'Escape closed only the list');
  await dialog.getByRole('radio', { name: 'Underline' }).click();
  await dialog.locator('.term-saved', { hasText: "Couldn't save: That is not a value for cursor." }).waitFor();
  await p.close();
});

test('without readable settings the page says so and shows no dialog', async () => {
  const p = await openTermPage(pages, { label: 'drawer', place: PLACE, settings: null });
  await waitCalls(p, 'kept_attach');
  await p.page.locator('.term-kept[data-kept="5"][data-focused]').waitFor();
  await p.page.keyboard.press('Control+Shift+Comma');
  const status = p.page.locator('.term-tabs .term-status');
  await status.waitFor();
  assert.equal(await status.textContent(), "This Ombrel app can't read the terminal's settings.");
  assert.equal(await p.page.getByRole('dialog').count(), 0);
  await p.page.keyboard.press('Control+Shift+Equal');
  await p.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'term_settings_get').length >= 1);
  assert.deepEqual(await p.calls('term_settings_set'), []);
  await p.close();
});
