// The servers screen's helper words and what removing a server says.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { helperWords, removalLines, successors } from '../../screens/removal.js';

test('each helper state has its words, and any other state one fallback', () => {
  const cases = [
    ['running', 'Working here'],
    ['signed-out', 'This computer is not added yet'],
    ['starting', 'Starting'],
    ['busy', 'Another helper runs it'],
    ['held', "Waiting for its server's helper"],
    ['stopped', 'Stopped'],
    ['old-sign-in', 'An old sign-in on this computer'],
    ['service', 'Not working here right now'],
    [undefined, 'Not working here right now'],
    ['toString', 'Not working here right now'],
  ];
  for (const [state, words] of cases) assert.equal(helperWords(state), words, String(state));
});

const STAY = 'Its server and everything on it stay as they are: its cards, orgs and people are not touched, and you can add it again later.';
const from = (part) => `From this computer: its helper stops, this computer is signed out of it, and ${part}. Your repos, the ones Ombrel cloned for it, and their branches stay.`;

test('the removal lines say with counts what goes', () => {
  const home = { origin: 'http://home', name: 'Home', first: true };
  const nas = { origin: 'http://nas', name: 'Nas', first: false };
  const cases = [
    [{ ...nas }, [home, nas], [STAY, from('its card folders here are deleted')]],
    [{ ...nas, folders: 0, working: 0 }, [home, nas], [STAY, from('its card folders here are deleted')]],
    [{ ...nas, folders: 1, working: 0 }, [home, nas], [STAY, from('its 1 card folder here is deleted')]],
    [{ ...nas, folders: 2, working: 1 }, [home, nas], [STAY, from('its 2 card folders here are deleted'),
      '1 agent is working for it here now. Its folder goes too, so that work stops here.']],
    [{ ...nas, folders: 3, working: 2 }, [home, nas], [STAY, from('its 3 card folders here are deleted'),
      '2 agents are working for it here now. Their folders go too, so that work stops here.']],
    [{ ...home }, [home, nas], [STAY, from('its card folders here are deleted'),
      'Home updates this app now. The Ombrel you pick updates it from now on, and the app restarts.']],
    [{ ...home, folders: 2, working: 1 }, [home, nas], [STAY, from('its 2 card folders here are deleted'),
      '1 agent is working for it here now. Its folder goes too, so that work stops here.',
      'Home updates this app now. The Ombrel you pick updates it from now on, and the app restarts.']],
    [{ ...home }, [home], [STAY, from('its card folders here are deleted'),
      'It is the only Ombrel on this computer: the app restarts at Sign in.']],
  ];
  for (const [server, list, lines] of cases) assert.deepEqual(removalLines(server, list), lines, JSON.stringify(server));
});

test('only the server that updates the app has successors, the others in order', () => {
  const a = { origin: 'http://a', first: true };
  const b = { origin: 'http://b' };
  const c = { origin: 'http://c' };
  assert.deepEqual(successors(a, [b, a, c]), [b, c]);
  assert.deepEqual(successors(b, [a, b, c]), []);
  assert.deepEqual(successors(a, [a]), []);
});
