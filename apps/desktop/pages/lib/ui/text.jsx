// Headings and paragraphs. Children are always text nodes or elements, so a
// server's words are shown as text, never read as markup.
export function Heading({ level = 1, children }) {
  const Tag = level === 1 ? 'h1' : 'h2';
  return <Tag class="ui-heading" data-level={level}>{children}</Tag>;
}

// `tone` is "primary" or "secondary"; `weight` "regular" or "semibold".
export function Text({ as: Tag = 'p', tone = 'primary', weight = 'regular', size = 'body', children }) {
  return <Tag class="ui-text" data-tone={tone} data-weight={weight} data-size={size}>{children}</Tag>;
}
