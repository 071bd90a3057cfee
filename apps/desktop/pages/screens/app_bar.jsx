import { useState } from 'preact/hooks';
import { callApp, windowLabel } from '../lib/bridge.js';
import { useAppEvent } from './hooks.js';

// The attribute that makes an element a handle for moving the window.
const DRAG = { 'data-framework-drag-region': '' };

// A caption button shows its glyph of the system's icon font.
function Caption({ command, glyph, label, close = false }) {
  const press = () => { callApp(command, { label: windowLabel() }).catch(() => {}); };
  return (
    <button type="button" class="caption" aria-label={label} data-caption={label.toLowerCase()}
      data-close={close ? '' : undefined} onClick={press}>
      <span class="caption-glyph" aria-hidden="true">{glyph}</span>
    </button>
  );
}

// The app bar of both windows: the app's name over a drag region and, where
// the window has no buttons of its own, the caption buttons. Only on Windows
// does the page draw the window's title bar: on macOS the system's buttons
// sit over the bar, and on Linux the window's title bar, above the page,
// carries them.
export function AppBar({ facts, update = false }) {
  const system = facts?.system ?? 'macos';
  const captions = system === 'windows';
  const [blurred, setBlurred] = useState(false);
  useAppEvent('ombrel:focus', (focused) => {
    if (focused === true) setBlurred(false);
    if (focused === false) setBlurred(true);
  });
  return (
    <header class="bar" data-system={system} data-blurred={blurred ? '' : undefined} {...DRAG}>
      <span class="bar-name" {...DRAG}>{facts?.app ?? 'Ombrel'}</span>
      <span class="bar-space" {...DRAG} />
      {captions && !update && <Caption command="plugin:window|minimize" glyph={'\uE921'} label="Minimize" />}
      {captions && !update && <Caption command="plugin:window|toggle_maximize" glyph={'\uE922'} label="Maximize" />}
      {captions && <Caption command="plugin:window|close" glyph={'\uE8BB'} label="Close" close />}
    </header>
  );
}

// The page under the bar and its column.
export function Column({ children }) {
  return <main class="page"><div class="column">{children}</div></main>;
}
