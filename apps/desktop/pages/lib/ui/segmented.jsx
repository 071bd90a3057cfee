// A row of mutually exclusive choices.
export function Segmented({ label, items, value, onChange }) {
  return (
    <div class="ui-segmented" role="radiogroup" aria-label={label}>
      {items.map((item) => (
        <button
          key={item.value}
          type="button"
          role="radio"
          class="ui-segment"
          aria-checked={item.value === value ? 'true' : 'false'}
          onClick={() => { if (item.value !== value) onChange(item.value); }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
