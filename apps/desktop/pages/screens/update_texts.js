// The update window's texts by the kind of the update check. Each button is
// { label, action } with the actions restart, move, retry, later and close.
export function updateTexts(view, app = 'Ombrel') {
  const check = view?.check ?? { kind: 'checking' };
  const current = view?.current ?? '';
  const helper = view?.helper ? [view.helper] : [];
  const button = (label, action) => ({ label, action });
  const texts = (title, lines, primary, secondary, busy) => ({ title, lines, primary, secondary, busy });
  const { version, reason } = check;
  switch (check.kind) {
    case 'upToDate':
      return view?.moveTo
        ? texts(`${app} is up to date (${version})`,
          [...helper, 'Working agents carry on; Ombrel pauses for a few seconds while it restarts.'],
          button('Move helper now', 'move'), button('Done', 'close'), false)
        : texts(`${app} is up to date (${version})`, helper, button('Done', 'close'), null, false);
    case 'getting':
      return texts(`Getting ${app} ${version}…`, [`This is ${app} ${current}.`], null, null, true);
    case 'ready':
      return texts(`${app} ${version} is ready`,
        [`This is ${app} ${current}. It restarts to finish; cards that are working carry on.`],
        button('Restart now', 'restart'), button('Tonight', 'later'), false);
    case 'restarting':
      return texts(`Restarting for ${app} ${version}…`, ['Cards that are working carry on.'], null, null, true);
    case 'failed':
      return texts(version != null ? `Couldn't update to ${app} ${version}` : "Couldn't check for updates",
        [reason], button('Try again', 'retry'), button('Close', 'close'), false);
    default:
      return texts('Checking for updates…', [], null, null, true);
  }
}
