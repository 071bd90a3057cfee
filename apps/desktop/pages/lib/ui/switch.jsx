import { useId } from 'preact/hooks';

// A switch with its label before it. While disabled it says why
// (`disabledMessage`); an `error` shows as its error status.
export function Switch({ label, checked, disabled = false, disabledMessage, error, size = 'medium', onChange }) {
  const id = useId();
  const note = disabled ? disabledMessage : error;
  return (
    <div class="ui-switch" data-size={size} data-disabled={disabled ? '' : undefined}>
      <label for={id} class="ui-switch-label">{label}</label>
      <input
        id={id}
        class="ui-switch-input"
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        aria-invalid={!disabled && error ? 'true' : undefined}
        onChange={(e) => onChange?.(e.currentTarget.checked)}
      />
      {note && <span class="ui-switch-note" data-status={disabled ? 'disabled' : 'error'}>{note}</span>}
    </div>
  );
}
