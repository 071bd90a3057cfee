// Vertical stacks and rows with the theme's spacing steps.
export function Stack({ gap = 3, class: extra = '', children }) {
  return <div class={`ui-stack ${extra}`.trim()} data-gap={gap}>{children}</div>;
}

// `align` is "start", "center" or "end"; a wrapping row flows onto new lines.
export function Row({ gap = 2, align = 'start', wrap = false, class: extra = '', children }) {
  return (
    <div class={`ui-row ${extra}`.trim()} data-gap={gap} data-align={align} data-wrap={wrap ? '' : undefined}>
      {children}
    </div>
  );
}
