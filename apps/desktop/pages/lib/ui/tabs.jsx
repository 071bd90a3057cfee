// A row of tabs: one button per item, the selected one marked; the row
// scrolls sideways when its tabs do not fit. Arrow keys move between tabs.
export function Tabs({ items, value, onChange, label, divider = false, size = 'medium', stripRef }) {
  const keydown = (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    const at = items.findIndex((i) => i.value === value);
    const next = items[(at + (e.key === 'ArrowRight' ? 1 : items.length - 1)) % items.length];
    if (!next) return;
    e.preventDefault();
    onChange(next.value);
    e.currentTarget.querySelector(`[data-tab-value="${CSS.escape(next.value)}"]`)?.focus();
  };
  return (
    <div
      ref={stripRef}
      class="ui-tabs"
      role="tablist"
      aria-label={label}
      data-size={size}
      data-divider={divider ? '' : undefined}
      onKeyDown={keydown}
    >
      {items.map((item) => {
        const selected = item.value === value;
        return (
          <button
            key={item.value}
            type="button"
            class="ui-tab"
            role="tab"
            aria-selected={selected ? 'true' : 'false'}
            aria-controls={item.panel}
            tabIndex={selected ? 0 : -1}
            data-tab-value={item.value}
            onClick={() => { if (!selected) onChange(item.value); }}
          >
            {item.label}
          </button>
        );
      })}
    </div>
  );
}
