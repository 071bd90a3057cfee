import { useRef } from 'preact/hooks';

// The draggable bar between the two parts of a resizable split. While
// dragged it reports the first part's new size in pixels, held within `min`
// and `max`; `first` is the first part's element.
export function SplitDivider({ orientation, label, first, min, max, onResize }) {
  const drag = useRef(null);
  const horizontal = orientation === 'horizontal';
  const down = (e) => {
    if (e.button !== 0 || !first.current) return;
    e.preventDefault();
    const rect = first.current.getBoundingClientRect();
    drag.current = { start: horizontal ? e.clientX : e.clientY, size: horizontal ? rect.width : rect.height };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e) => {
    if (!drag.current) return;
    const delta = (horizontal ? e.clientX : e.clientY) - drag.current.start;
    const size = Math.round(Math.min(max ?? Infinity, Math.max(min ?? 0, drag.current.size + delta)));
    onResize(size);
  };
  const up = () => { drag.current = null; };
  return (
    <div
      class="ui-split-divider"
      role="separator"
      aria-orientation={horizontal ? 'vertical' : 'horizontal'}
      aria-label={label}
      data-orientation={orientation}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
    />
  );
}
