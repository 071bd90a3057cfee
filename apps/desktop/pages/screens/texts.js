import { systemWords } from './display.js';

// The screen texts: title, lines and the two button labels of every screen,
// keyed by the screen record. `null` means no button. Cases are tried top
// down within a screen.
export function screenTexts(record) {
  const s = record ?? {};
  const texts = (title, lines = [], primary = null, secondary = null) => ({ title, lines, primary, secondary });
  switch (s.screen) {
    case 'signIn':
      return texts('Where is your Ombrel?', [], 'Continue', 'Set up a server on this computer');
    case 'yourOmbrels':
      return texts('Your Ombrels', [`Signed in as ${s.email}`], 'Continue');
    case 'where':
      if (s.adding) return texts('Add another Ombrel', [], 'Continue', 'Cancel');
      if (s.hosted === false) return texts('Your own server', ["Yours, or your team's."], 'Continue', 'Back');
      return texts('Where is your Ombrel?', ['Ombrel keeps your cards on a server. Pick where yours is.'],
        'Continue', s.changing ? 'Cancel' : null);
    case 'confirm':
      return texts(`Connect to ${s.name}?`, [`At ${s.origin}. Only connect to an Ombrel you know.`], 'Connect', 'Not now');
    case 'ombrels':
      return texts('Your Ombrels', [], 'Done', 'Add another Ombrel…');
    case 'takeover': {
      const title = 'Ombrel is already running here';
      const on = systemWords(s.system);
      if (s.kind === 'service') {
        return texts(title, [`A background service set up from a terminal runs your agents on ${on}. The app can run them from now on. Cards that are working carry on.`],
          'Let the app run it', 'Keep as it is');
      }
      if (s.system === 'windows') {
        return texts(title, ['Close the PowerShell window that runs ombrel, then press Try again.'], 'Try again', 'Keep as it is');
      }
      return texts(title, [`A helper started from a terminal runs your agents on ${on}. Stop it there (Ctrl-C), then press Try again. Cards that are working carry on.`],
        'Try again', 'Keep as it is');
    }
    case 'unreachable':
      return texts("Can't reach your Ombrel", [s.words], 'Try again', 'Change server…');
    case 'update':
      if (s.failed) return texts(`Ombrel ${s.version} could not be installed`, [s.reason], 'Try again', 'Not now');
      if (s.restarting) return texts(`Restarting for Ombrel ${s.version}…`, ['Cards that are working carry on.']);
      return texts('A new Ombrel is ready', [s.reason], 'Restart now', 'Tonight');
    default:
      return texts('Opening Ombrel');
  }
}

// The takeover screen's lines about the helper build the app would run,
// from the follow view. `blocked` hides the way to take over.
export function helperLines(follow) {
  if (!follow) return { lines: [], blocked: false };
  const build = follow.wouldRun ?? follow.running ?? null;
  if (follow.expected != null && build != null && !follow.behind) {
    return { lines: [`The app would run helper ${build}, the build your server runs.`], blocked: false };
  }
  if (follow.expected == null) {
    return build != null
      ? { lines: [`The app would run helper ${build}. Your server does not say which helper it runs.`], blocked: false }
      : { lines: [], blocked: false };
  }
  const first = `The app would run helper ${build ?? '(not known)'}. Your server runs helper ${follow.expected}.`;
  if (follow.getting) {
    return { lines: [first, "The app is getting your server's helper first, and takes over only with it."], blocked: false };
  }
  if (follow.problem) {
    return {
      lines: [first, `The app's helper is older, and the app cannot get your server's. ${follow.problem} Nothing is taken over until it can.`],
      blocked: true,
    };
  }
  return { lines: [first, "The app gets your server's helper first, and takes over only with it."], blocked: false };
}

// What a blocked takeover says in place of the screen's line.
export function blockedLine(record) {
  const on = systemWords(record.system);
  return record.kind === 'service'
    ? `A background service set up from a terminal runs your agents on ${on}, and keeps running them for now.`
    : `A helper started from a terminal runs your agents on ${on}, and keeps running them for now.`;
}
