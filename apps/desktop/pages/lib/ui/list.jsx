// A list with dividers; each row a label, a description under it and
// something at its end.
export function List({ label, children }) {
  return <ul class="ui-list" aria-label={label}>{children}</ul>;
}

export function ListRow({ label, description, end }) {
  return (
    <li class="ui-list-row">
      <div class="ui-list-main">
        <div class="ui-list-label">{label}</div>
        {description != null && <div class="ui-list-description">{description}</div>}
      </div>
      {end != null && <div class="ui-list-end">{end}</div>}
    </li>
  );
}
