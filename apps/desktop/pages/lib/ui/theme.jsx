import { useEffect } from 'preact/hooks';

// The theme provider. It marks the document light or dark (ui.css hangs the
// neutral theme's dark tokens off that mark): as `mode` fixes, else as the
// system's setting is, following it when it changes.
const dark = () => globalThis.matchMedia?.('(prefers-color-scheme: dark)');

function mark(mode) {
  document.documentElement.dataset.mode = mode ?? (dark()?.matches ? 'dark' : 'light');
}

export function ThemeProvider({ mode, children }) {
  if (typeof document !== 'undefined') mark(mode);
  useEffect(() => {
    if (mode) return undefined;
    const query = dark();
    const follow = () => mark();
    query?.addEventListener('change', follow);
    return () => query?.removeEventListener('change', follow);
  }, [mode]);
  return <div class="ui-theme" data-theme="neutral">{children}</div>;
}
