// The context-menu guard: the web view's own menu opens only where it helps
// (text fields, media, a selection the person made, touch), and a selection
// that a right-click made by itself is dropped again.

const NOT_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

function elementOf(target) {
  if (!target) return null;
  return target.nodeType === 1 ? target : target.parentElement;
}

function inEditable(element) {
  for (let e = element; e; e = e.parentElement) {
    const tag = e.localName;
    if (tag === 'textarea' || tag === 'select') return true;
    if (tag === 'input' && !NOT_TEXT_INPUTS.has((e.getAttribute('type') || 'text').toLowerCase())) return true;
    if (e.hasAttribute('contenteditable') && e.getAttribute('contenteditable') !== 'false') return true;
  }
  return false;
}

function hasSelection(selection) {
  return !!selection && selection.rangeCount > 0 && !selection.isCollapsed;
}

// Whether the point lies on the selection's text, with a pixel to spare.
function onSelection(document, x, y) {
  const selection = document.getSelection();
  if (!hasSelection(selection) || selection.toString().trim() === '') return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    for (const r of selection.getRangeAt(i).getClientRects()) {
      if (r.left - 1 <= x && x <= r.right + 1 && r.top - 1 <= y && y <= r.bottom + 1) return true;
    }
  }
  return false;
}

export function guardContextMenu(document) {
  let pressOnSelection = false;
  let pressText = '';
  const onPress = (e) => {
    pressOnSelection = onSelection(document, e.clientX, e.clientY);
    pressText = document.getSelection()?.toString() ?? '';
  };
  const onMenu = (e) => {
    if (e.defaultPrevented) return;
    const selection = document.getSelection();
    const target = elementOf(e.target);
    const fromKeyboard = e.button !== 2 && e.detail === 0 && !e.ctrlKey;
    let stays;
    if (e.pointerType === 'touch' || inEditable(target)) {
      stays = true;
    } else if (fromKeyboard) {
      const focused = document.activeElement;
      stays = hasSelection(selection) && (!focused || focused === document.body);
    } else {
      stays = (pressOnSelection && onSelection(document, e.clientX, e.clientY))
        || !!target?.closest('img, video, audio, [data-browser-menu]');
    }
    if (stays) return;
    e.preventDefault();
    if (!fromKeyboard && hasSelection(selection) && !pressOnSelection && selection.toString() !== pressText) {
      selection.removeAllRanges();
    }
  };
  document.addEventListener('pointerdown', onPress, true);
  document.addEventListener('contextmenu', onMenu);
  return () => {
    document.removeEventListener('contextmenu', onMenu);
    document.removeEventListener('pointerdown', onPress, true);
  };
}
