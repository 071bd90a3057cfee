import { displayName } from './display.js';

// The helper state words of the servers list.
const HELPER_WORDS = {
  running: 'Working here',
  'signed-out': 'This computer is not added yet',
  starting: 'Starting',
  busy: 'Another helper runs it',
  held: "Waiting for its server's helper",
  stopped: 'Stopped',
  'old-sign-in': 'An old sign-in on this computer',
};

export function helperWords(state) {
  return Object.hasOwn(HELPER_WORDS, state) ? HELPER_WORDS[state] : 'Not working here right now';
}

// What removing `server` does on this computer, line by line, given the
// whole list of servers.
export function removalLines(server, list) {
  const folders = server.folders ?? 0;
  const working = server.working ?? 0;
  const foldersPart = folders === 0
    ? 'its card folders here are deleted'
    : `its ${folders} ${folders === 1 ? 'card folder' : 'card folders'} here ${folders === 1 ? 'is' : 'are'} deleted`;
  const lines = [
    'Its server and everything on it stay as they are: its cards, orgs and people are not touched, and you can add it again later.',
    `From this computer: its helper stops, this computer is signed out of it, and ${foldersPart}. Your repos, the ones Ombrel cloned for it, and their branches stay.`,
  ];
  if (working > 0) {
    const one = working === 1;
    lines.push(`${working} ${one ? 'agent is' : 'agents are'} working for it here now. ${one ? 'Its folder goes' : 'Their folders go'} too, so that work stops here.`);
  }
  if (server.first) {
    lines.push(list.some((s) => s.origin !== server.origin)
      ? `${displayName(server)} updates this app now. The Ombrel you pick updates it from now on, and the app restarts.`
      : 'It is the only Ombrel on this computer: the app restarts at Sign in.');
  }
  return lines;
}

// The servers that may take over updating the app: only when the first
// server goes.
export function successors(server, list) {
  return server.first ? list.filter((s) => s.origin !== server.origin) : [];
}
