import { useId } from 'preact/hooks';

// A labelled range with its value shown beside it. `onInput` follows the
// drag; `onCommit` runs when the drag (or a key step) ends.
export function Slider({ label, min, max, step = 1, value, format = String, onInput, onCommit }) {
  const id = useId();
  return (
    <div class="ui-slider">
      <input
        id={id}
        class="ui-slider-input"
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        onInput={(e) => onInput?.(Number(e.currentTarget.value))}
        onChange={(e) => onCommit?.(Number(e.currentTarget.value))}
      />
      <span class="ui-slider-value">{format(value)}</span>
    </div>
  );
}
