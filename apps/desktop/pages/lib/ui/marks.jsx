// Small pieces of the library: banners, badges, spinners and cards.

// A banner with a status ("error" or "warning") and its title, an optional
// description under it and actions (buttons) at its end.
export function Banner({ status = 'error', title, description, children }) {
  return (
    <div class="ui-banner" data-status={status} role={status === 'error' ? 'alert' : 'status'}>
      <span class="ui-banner-title">{title}</span>
      {description && <span class="ui-banner-description">{description}</span>}
      {children && <div class="ui-banner-actions">{children}</div>}
    </div>
  );
}

// `tone` is "neutral", "info" or "success".
export function Badge({ tone = 'neutral', children }) {
  return <span class="ui-badge" data-tone={tone}>{children}</span>;
}

// A spinner, "small" or "medium"; with a label it is announced as a status.
export function Spinner({ size = 'medium', label }) {
  return label
    ? <span class="ui-spinner" data-size={size} role="status" aria-label={label} />
    : <span class="ui-spinner" data-size={size} aria-hidden="true" />;
}

export function Card({ children }) {
  return <section class="ui-card">{children}</section>;
}
