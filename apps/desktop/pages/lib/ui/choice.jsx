import { useId } from 'preact/hooks';

// Radio and checkbox lists: each item a title with an optional badge at its
// end and a description under the title (which may hold other controls).

function Item({ type, name, item, checked, disabled, onPick }) {
  const id = useId();
  return (
    <div
      class="ui-choice"
      data-checked={checked ? '' : undefined}
      data-disabled={disabled ? '' : undefined}
      onClick={(e) => { if (!disabled && !e.target.closest('input, label, button')) onPick(!checked); }}
    >
      <input
        id={id}
        class="ui-choice-input"
        type={type}
        name={name}
        value={item.value}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onPick(e.currentTarget.checked)}
      />
      <label for={id} class="ui-choice-title">{item.label}</label>
      {item.badge && <span class="ui-choice-badge">{item.badge}</span>}
      {item.description != null && <div class="ui-choice-description">{item.description}</div>}
    </div>
  );
}

function Group({ label, hideLabel, dividers, children }) {
  const id = useId();
  return (
    <div class="ui-choices" data-dividers={dividers ? '' : undefined} role="group" aria-labelledby={id}>
      <div id={id} class={hideLabel ? 'ui-choices-label ui-hidden' : 'ui-choices-label'}>{label}</div>
      {children}
    </div>
  );
}

export function RadioList({ label, hideLabel = false, dividers = false, items, value, onChange }) {
  const name = useId();
  return (
    <Group label={label} hideLabel={hideLabel} dividers={dividers}>
      <div role="radiogroup" aria-label={label} class="ui-choices-items">
        {items.map((item) => (
          <Item
            key={item.value}
            type="radio"
            name={name}
            item={item}
            checked={item.value === value}
            onPick={() => { if (item.value !== value) onChange(item.value); }}
          />
        ))}
      </div>
    </Group>
  );
}

// `items` carry `checked` and `disabled`; `onToggle(value, checked)`.
export function CheckboxList({ label, hideLabel = false, dividers = false, items, onToggle }) {
  return (
    <Group label={label} hideLabel={hideLabel} dividers={dividers}>
      <div class="ui-choices-items">
        {items.map((item) => (
          <Item
            key={item.value}
            type="checkbox"
            item={item}
            checked={item.checked}
            disabled={item.disabled}
            onPick={(checked) => onToggle(item.value, checked)}
          />
        ))}
      </div>
    </Group>
  );
}
