import { useEffect, useRef, useState } from 'preact/hooks';
import { Spinner } from './marks.jsx';
import { Icon } from './icons.jsx';

// A button in one of the styles primary, secondary, plain or destructive and
// the sizes small, medium or large. When its action answers a promise the
// button shows itself busy and ignores presses until the promise settles;
// `busy` makes it busy from outside (an action started elsewhere, by Enter).
export function Button({
  variant = 'secondary', size = 'medium', full = false, busy = false, disabled = false,
  label, onClick, children,
}) {
  const [running, setRunning] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);
  const shownBusy = busy || running;
  const press = () => {
    if (shownBusy || disabled || !onClick) return;
    const result = onClick();
    if (result && typeof result.then === 'function') {
      setRunning(true);
      const done = () => { if (alive.current) setRunning(false); };
      result.then(done, done);
    }
  };
  return (
    <button
      type="button"
      class="ui-button"
      data-variant={variant}
      data-size={size}
      data-full={full ? '' : undefined}
      data-busy={shownBusy ? '' : undefined}
      aria-busy={shownBusy ? 'true' : undefined}
      aria-label={label}
      disabled={disabled}
      onClick={press}
    >
      {shownBusy && <Spinner size="small" />}
      <span class="ui-button-label">{children}</span>
    </button>
  );
}

// A small ghost button that shows only its icon; its label is its accessible
// name and, unless a tooltip is given, its tooltip.
export function IconButton({ icon, label, tooltip, disabled = false, onClick }) {
  return (
    <button
      type="button"
      class="ui-button ui-icon-button"
      data-variant="plain"
      data-size="small"
      aria-label={label}
      title={tooltip ?? label}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon name={icon} />
    </button>
  );
}
