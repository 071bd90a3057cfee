// The screens' words: the screen texts table, the takeover's helper lines
// and the update window's texts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { blockedLine, helperLines, screenTexts } from '../../screens/texts.js';
import { updateTexts } from '../../screens/update_texts.js';

test('every screen record finds its row of the screen texts', () => {
  const rows = [
    [{ screen: 'loading' }, 'Opening Ombrel', [], null, null],
    [{ screen: 'server' }, 'Opening Ombrel', [], null, null],
    [{ screen: 'signIn', error: null }, 'Where is your Ombrel?', [], 'Continue', 'Set up a server on this computer'],
    [{ screen: 'yourOmbrels', email: 'ada@example.org', ombrels: [], orgs: [] }, 'Your Ombrels',
      ['Signed in as ada@example.org'], 'Continue', null],
    [{ screen: 'where', adding: true, hosted: false }, 'Add another Ombrel', [], 'Continue', 'Cancel'],
    [{ screen: 'where', adding: false, hosted: false }, 'Your own server', ["Yours, or your team's."], 'Continue', 'Back'],
    [{ screen: 'where', adding: false, hosted: true, changing: true }, 'Where is your Ombrel?',
      ['Ombrel keeps your cards on a server. Pick where yours is.'], 'Continue', 'Cancel'],
    [{ screen: 'where', adding: false, hosted: true, changing: false }, 'Where is your Ombrel?',
      ['Ombrel keeps your cards on a server. Pick where yours is.'], 'Continue', null],
    [{ screen: 'confirm', origin: 'http://nas:8080', name: 'Nas' }, 'Connect to Nas?',
      ['At http://nas:8080. Only connect to an Ombrel you know.'], 'Connect', 'Not now'],
    [{ screen: 'ombrels', remove: null }, 'Your Ombrels', [], 'Done', 'Add another Ombrel…'],
    [{ screen: 'takeover', kind: 'service', system: 'macos' }, 'Ombrel is already running here',
      ['A background service set up from a terminal runs your agents on this Mac. The app can run them from now on. Cards that are working carry on.'],
      'Let the app run it', 'Keep as it is'],
    [{ screen: 'takeover', kind: 'terminal', system: 'windows' }, 'Ombrel is already running here',
      ['Close the PowerShell window that runs ombrel, then press Try again.'], 'Try again', 'Keep as it is'],
    [{ screen: 'takeover', kind: 'terminal', system: 'linux' }, 'Ombrel is already running here',
      ['A helper started from a terminal runs your agents on this computer. Stop it there (Ctrl-C), then press Try again. Cards that are working carry on.'],
      'Try again', 'Keep as it is'],
    [{ screen: 'unreachable', origin: 'http://nas', words: 'Nothing answered.', since: 0 }, "Can't reach your Ombrel",
      ['Nothing answered.'], 'Try again', 'Change server…'],
    [{ screen: 'update', version: '0.2.0', reason: 'Bad file.', failed: true, restarting: true },
      'Ombrel 0.2.0 could not be installed', ['Bad file.'], 'Try again', 'Not now'],
    [{ screen: 'update', version: '0.2.0', reason: '', failed: false, restarting: true },
      'Restarting for Ombrel 0.2.0…', ['Cards that are working carry on.'], null, null],
    [{ screen: 'update', version: '0.2.0', reason: 'It fixes sign-in.', failed: false, restarting: false },
      'A new Ombrel is ready', ['It fixes sign-in.'], 'Restart now', 'Tonight'],
  ];
  for (const [record, title, lines, primary, secondary] of rows) {
    assert.deepEqual(screenTexts(record), { title, lines, primary, secondary }, JSON.stringify(record));
  }
});

test('the takeover helper lines follow the follow view', () => {
  const cases = [
    [null, [], false],
    [{ running: '1.2', expected: '1.2', behind: false }, ['The app would run helper 1.2, the build your server runs.'], false],
    [{ running: '1.1', wouldRun: '1.2', expected: '1.2', behind: false },
      ['The app would run helper 1.2, the build your server runs.'], false],
    [{ running: '1.2', expected: null }, ['The app would run helper 1.2. Your server does not say which helper it runs.'], false],
    [{ running: null, wouldRun: null, expected: null }, [], false],
    [{ running: null, expected: '1.3', behind: false, getting: true },
      ['The app would run helper (not known). Your server runs helper 1.3.',
        "The app is getting your server's helper first, and takes over only with it."], false],
    [{ running: '1.1', expected: '1.3', behind: true, getting: false, problem: 'The download failed.' },
      ['The app would run helper 1.1. Your server runs helper 1.3.',
        "The app's helper is older, and the app cannot get your server's. The download failed. Nothing is taken over until it can."],
      true],
    [{ running: '1.1', expected: '1.3', behind: true, getting: false, problem: null },
      ['The app would run helper 1.1. Your server runs helper 1.3.',
        "The app gets your server's helper first, and takes over only with it."], false],
  ];
  for (const [follow, lines, blocked] of cases) assert.deepEqual(helperLines(follow), { lines, blocked }, JSON.stringify(follow));
  assert.equal(blockedLine({ kind: 'service', system: 'macos' }),
    'A background service set up from a terminal runs your agents on this Mac, and keeps running them for now.');
  assert.equal(blockedLine({ kind: 'terminal', system: 'linux' }),
    'A helper started from a terminal runs your agents on this computer, and keeps running them for now.');
});

test('the update window has a text for each kind of check', () => {
  const label = (b) => b && `${b.label}:${b.action}`;
  const cases = [
    [null, "Checking for updates…", [], null, null, true],
    [{ current: '0.1.28', check: { kind: 'checking' } }, 'Checking for updates…', [], null, null, true],
    [{ current: '0.1.28', check: { kind: 'upToDate', version: '0.1.28' }, helper: 'Helper 4. Your server runs 5.', moveTo: '5' },
      'Ombrel is up to date (0.1.28)',
      ['Helper 4. Your server runs 5.', 'Working agents carry on; Ombrel pauses for a few seconds while it restarts.'],
      'Move helper now:move', 'Done:close', false],
    [{ current: '0.1.28', check: { kind: 'upToDate', version: '0.1.28' }, helper: null, moveTo: '5' },
      'Ombrel is up to date (0.1.28)', ['Working agents carry on; Ombrel pauses for a few seconds while it restarts.'],
      'Move helper now:move', 'Done:close', false],
    [{ current: '0.1.28', check: { kind: 'upToDate', version: '0.1.28' }, helper: 'Helper 5.', moveTo: null },
      'Ombrel is up to date (0.1.28)', ['Helper 5.'], 'Done:close', null, false],
    [{ current: '0.1.28', check: { kind: 'getting', version: '0.2.0' } }, 'Getting Ombrel 0.2.0…', ['This is Ombrel 0.1.28.'], null, null, true],
    [{ current: '0.1.28', check: { kind: 'ready', version: '0.2.0' } }, 'Ombrel 0.2.0 is ready',
      ['This is Ombrel 0.1.28. It restarts to finish; cards that are working carry on.'], 'Restart now:restart', 'Tonight:later', false],
    [{ current: '0.1.28', check: { kind: 'restarting', version: '0.2.0' } }, 'Restarting for Ombrel 0.2.0…',
      ['Cards that are working carry on.'], null, null, true],
    [{ current: '0.1.28', check: { kind: 'failed', version: '0.2.0', reason: 'The signature is wrong.' } },
      "Couldn't update to Ombrel 0.2.0", ['The signature is wrong.'], 'Try again:retry', 'Close:close', false],
    [{ current: '0.1.28', check: { kind: 'failed', version: null, reason: 'Nothing answered.' } },
      "Couldn't check for updates", ['Nothing answered.'], 'Try again:retry', 'Close:close', false],
  ];
  for (const [view, title, lines, primary, secondary, busy] of cases) {
    const t = updateTexts(view);
    assert.deepEqual([t.title, t.lines, label(t.primary), label(t.secondary), t.busy],
      [title, lines, primary, secondary, busy], JSON.stringify(view));
  }
  assert.equal(updateTexts({ current: '1', check: { kind: 'ready', version: '2' } }, 'Ombrel Beta').title, 'Ombrel Beta 2 is ready');
});
