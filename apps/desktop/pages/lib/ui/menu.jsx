import { useEffect, useRef, useState } from 'preact/hooks';
import { IconButton } from './button.jsx';

const GAP_PX = 4;
const EDGE_PX = 8;

// A small ghost icon button that opens a menu under itself: groups of
// entries, each group under its title and set off from the one before by a
// divider. An entry has a `label`, an optional `description`, `attrs` for
// its element and `onSelect`. The menu is `width` wide and at most
// `maxHeight` pixels tall, and stays inside the window.
export function MenuButton({ icon, label, width = '20rem', maxHeight = 520, groups }) {
  const [at, setAt] = useState(null);
  const box = useRef(null);
  const menu = useRef(null);
  const close = () => setAt(null);
  useEffect(() => {
    if (!at) return undefined;
    const away = (e) => { if (!box.current?.contains(e.target)) close(); };
    document.addEventListener('pointerdown', away, true);
    menu.current?.querySelector('[role=menuitem]')?.focus();
    return () => document.removeEventListener('pointerdown', away, true);
  }, [at !== null]);
  const toggle = () => {
    if (at) {
      close();
      return;
    }
    const r = box.current.getBoundingClientRect();
    setAt({ top: r.bottom + GAP_PX, left: r.left });
  };
  const choose = (item) => {
    close();
    box.current?.querySelector('button')?.focus();
    item.onSelect();
  };
  const keys = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
      box.current.querySelector('button')?.focus();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const items = [...menu.current.querySelectorAll('[role=menuitem]')];
    const i = items.indexOf(document.activeElement);
    items[Math.min(items.length - 1, Math.max(0, i + (e.key === 'ArrowDown' ? 1 : -1)))]?.focus();
  };
  const style = at && {
    top: `${at.top}px`,
    left: `min(${at.left}px, calc(100vw - ${width} - ${EDGE_PX}px))`,
    width,
    maxHeight: `min(${maxHeight}px, calc(100vh - ${at.top + EDGE_PX}px))`,
  };
  return (
    <div ref={box} class="ui-menu-box" onKeyDown={at ? keys : undefined}>
      <IconButton icon={icon} label={label} onClick={toggle} />
      {at && (
        <div ref={menu} class="ui-menu" role="menu" aria-label={label} style={style}>
          {groups.map((g, gi) => (
            <div key={g.key ?? gi} class="ui-menu-group" role="group" aria-label={g.title}>
              {gi > 0 && <hr class="ui-menu-divider" />}
              <div class="ui-menu-title">{g.title}</div>
              {g.items.map((item, ii) => (
                <div
                  key={ii}
                  role="menuitem"
                  tabIndex={-1}
                  class="ui-menu-item"
                  {...item.attrs}
                  onClick={() => choose(item)}
                  onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); choose(item); } }}
                >
                  <span class="ui-menu-label">{item.label}</span>
                  {item.description && <span class="ui-menu-description">{item.description}</span>}
                </div>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
