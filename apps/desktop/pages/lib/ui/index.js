// The pages' design-system components: a theme with light and dark tokens,
// layout, text, buttons, banners, badges, spinners, cards, fields, choice
// lists, lists, switches, tabs, dialogs, selectors, sliders, segmented
// controls, a command palette, a menu button and a split divider. Their rules live in ui.css, in cascade layers,
// so a page's own rules always win over them.
export { ThemeProvider } from './theme.jsx';
export { Stack, Row } from './layout.jsx';
export { Heading, Text } from './text.jsx';
export { Button, IconButton } from './button.jsx';
export { Banner, Badge, Spinner, Card } from './marks.jsx';
export { TextField } from './field.jsx';
export { RadioList, CheckboxList } from './choice.jsx';
export { List, ListRow } from './list.jsx';
export { Switch } from './switch.jsx';
export { Icon } from './icons.jsx';
export { Tabs } from './tabs.jsx';
export { Dialog } from './dialog.jsx';
export { Select } from './select.jsx';
export { Slider } from './slider.jsx';
export { Segmented } from './segmented.jsx';
export { CommandPalette } from './palette.jsx';
export { SplitDivider } from './divider.jsx';
export { MenuButton } from './menu.jsx';
