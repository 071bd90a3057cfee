import { useLayoutEffect, useRef } from 'preact/hooks';

// A modal dialog over the page: a title, its content and a footer. Escape
// and a press on the backdrop dismiss it. The first field, or the dialog
// itself, takes the focus when it opens: before it is drawn, so keys pressed
// as soon as it shows go to it and not to what is under it. `shellKeys`
// keeps the window's shortcuts as a shell has them while it is open (a
// dialog a shell's keys opened), so closing it changes nothing under keys
// typed at once.
export function Dialog({ title, label, width, maxHeight = '85dvh', onDismiss, onKeyDown, shellKeys, header, footer, children }) {
  const box = useRef(null);
  useLayoutEffect(() => {
    const first = box.current.querySelector('input, select, textarea, [role=combobox], [role=tab][aria-selected=true]');
    (first ?? box.current).focus({ preventScroll: true });
  }, []);
  const keydown = (e) => {
    onKeyDown?.(e);
    if (e.defaultPrevented) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onDismiss?.();
    }
  };
  return (
    <div class="ui-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) onDismiss?.(); }}>
      <div
        ref={box}
        class="ui-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={label ?? title}
        tabIndex={-1}
        data-shell-keys={shellKeys ? '' : undefined}
        style={{ width: width ? `${width}px` : undefined, maxHeight }}
        onKeyDown={keydown}
      >
        {title && <h2 class="ui-dialog-title">{title}</h2>}
        {header}
        <div class="ui-dialog-content">{children}</div>
        {footer && <div class="ui-dialog-footer">{footer}</div>}
      </div>
    </div>
  );
}
