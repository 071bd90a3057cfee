import { useEffect, useRef, useState } from 'preact/hooks';

// A selector: a button showing the chosen item that opens a list of the
// items, with a search box when `searchable`.
export function Select({ label, items, value, searchable = false, onChange }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const box = useRef(null);
  useEffect(() => {
    if (!open) return undefined;
    const away = (e) => { if (!box.current?.contains(e.target)) setOpen(false); };
    document.addEventListener('pointerdown', away, true);
    box.current.querySelector('.ui-select-search, [role=option][aria-selected=true], [role=option]')?.focus();
    return () => document.removeEventListener('pointerdown', away, true);
  }, [open]);
  const chosen = items.find((i) => i.value === value);
  const q = query.trim().toLowerCase();
  const shown = q ? items.filter((i) => String(i.label).toLowerCase().includes(q)) : items;
  const pick = (v) => {
    setOpen(false);
    setQuery('');
    box.current.querySelector('.ui-select-button')?.focus();
    if (v !== value) onChange(v);
  };
  const listKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      pick(value);
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const options = [...box.current.querySelectorAll('[role=option]')];
    const at = options.indexOf(document.activeElement);
    options[Math.min(options.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)))]?.focus();
  };
  return (
    // Keys reach the list from the button too: the focus moves into the list
    // only once it has been drawn, and an Escape before that closes the list.
    <div ref={box} class="ui-select" onKeyDown={open ? listKey : undefined}>
      <button
        type="button"
        class="ui-select-button"
        role="combobox"
        aria-label={label}
        aria-expanded={open ? 'true' : 'false'}
        onClick={() => setOpen(!open)}
      >
        {chosen?.label ?? ''}
      </button>
      {open && (
        <div class="ui-select-popup">
          {searchable && (
            <input
              class="ui-select-search"
              type="search"
              aria-label={`Search ${label}`}
              value={query}
              spellcheck={false}
              onInput={(e) => setQuery(e.currentTarget.value)}
              onKeyDown={(e) => { if (e.key === 'Enter' && shown[0]) { e.preventDefault(); pick(shown[0].value); } }}
            />
          )}
          <div role="listbox" aria-label={label} class="ui-select-list">
            {shown.map((item) => (
              <div
                key={item.value}
                role="option"
                tabIndex={-1}
                class="ui-select-option"
                aria-selected={item.value === value ? 'true' : 'false'}
                onClick={() => pick(item.value)}
                onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); pick(item.value); } }}
              >
                {item.label}
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
