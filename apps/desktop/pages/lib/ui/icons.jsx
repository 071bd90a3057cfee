// Line icons drawn in the current text colour.
const PATHS = {
  plus: 'M8 3v10M3 8h10',
  close: 'M4 4l8 8M12 4l-8 8',
  'arrow-up': 'M8 13V3M4 7l4-4 4 4',
  'chevron-down': 'M4 6l4 4 4-4',
  'arrow-out': 'M9 3h4v4M13 3L7 9M11 10v3H3V5h3',
  screen: 'M2.5 3h11v7.5h-11zM8 10.5V13M5 13h6',
};

export function Icon({ name }) {
  return (
    <svg class="ui-icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d={PATHS[name]} fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
