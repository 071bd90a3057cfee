import { useState } from 'preact/hooks';
import { Dialog } from './dialog.jsx';

// A command palette: a search field over the commands, grouped by category,
// each with its shortcut. Enter or a press chooses; `onClose(action)` gets
// the chosen command's action, or nothing when dismissed.
export function CommandPalette({ commands, onClose, onKeyDown, shellKeys }) {
  const [query, setQuery] = useState('');
  const [at, setAt] = useState(0);
  const q = query.trim().toLowerCase();
  const shown = q ? commands.filter((c) => `${c.title} ${c.category}`.toLowerCase().includes(q)) : commands;
  const groups = [];
  for (const c of shown) {
    const group = groups.find((g) => g.category === c.category);
    if (group) group.items.push(c); else groups.push({ category: c.category, items: [c] });
  }
  const ordered = groups.flatMap((g) => g.items);
  const current = Math.min(at, ordered.length - 1);
  const keydown = (e) => {
    onKeyDown?.(e);
    if (e.defaultPrevented) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setAt(Math.max(0, Math.min(ordered.length - 1, current + (e.key === 'ArrowDown' ? 1 : -1))));
    } else if (e.key === 'Enter' && ordered[current]) {
      e.preventDefault();
      onClose(ordered[current].action);
    }
  };
  return (
    <Dialog label="Commands" width={480} maxHeight="min(480px, 85vh)" onDismiss={() => onClose()} onKeyDown={keydown} shellKeys={shellKeys}>
      <input
        class="ui-palette-search ui-field-input"
        type="search"
        placeholder="Type a command"
        aria-label="Search commands"
        value={query}
        spellcheck={false}
        onInput={(e) => { setQuery(e.currentTarget.value); setAt(0); }}
      />
      <div class="ui-palette-list" role="listbox" aria-label="Commands">
        {groups.map((g) => (
          <div key={g.category} class="ui-palette-group" role="group" aria-label={g.category}>
            <div class="ui-palette-category">{g.category}</div>
            {g.items.map((c) => (
              <div
                key={c.action}
                role="option"
                class="ui-palette-item"
                data-action={c.action}
                aria-selected={ordered[current] === c ? 'true' : 'false'}
                onPointerMove={() => setAt(ordered.indexOf(c))}
                onClick={() => onClose(c.action)}
              >
                <span class="ui-palette-title">{c.title}</span>
                {c.hint && <kbd class="ui-palette-hint">{c.hint}</kbd>}
              </div>
            ))}
          </div>
        ))}
      </div>
    </Dialog>
  );
}
