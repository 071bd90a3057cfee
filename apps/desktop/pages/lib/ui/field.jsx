import { useId } from 'preact/hooks';

// A labelled text field. `onEnter` runs when Enter is pressed, but not while
// an input method is composing text.
export function TextField({
  label, hideLabel = false, placeholder, value, type = 'text', onInput, onEnter, onFocus,
}) {
  const id = useId();
  const keydown = (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    onEnter?.();
  };
  return (
    <div class="ui-field">
      <label for={id} class={hideLabel ? 'ui-field-label ui-hidden' : 'ui-field-label'}>{label}</label>
      <input
        id={id}
        class="ui-field-input"
        type={type}
        value={value}
        placeholder={placeholder}
        autocomplete="off"
        spellcheck={false}
        onInput={(e) => onInput?.(e.currentTarget.value)}
        onKeyDown={keydown}
        onFocus={onFocus}
      />
    </div>
  );
}
