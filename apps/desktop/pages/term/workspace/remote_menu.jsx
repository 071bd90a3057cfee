// The tab bar's menu "New terminal on another computer".
import { MenuButton } from "../../lib/ui/index.js";

const LABEL = "New terminal on another computer";

// `groups` as remoteMenu makes them; `onOrder(entry)` sends a new terminal's
// order, `onOpen(terminal)` opens an agent's or a lead's terminal here.
export function RemoteMenu({ groups, onOrder, onOpen }) {
  return (
    <MenuButton
      icon="screen"
      label={LABEL}
      width="20rem"
      maxHeight={520}
      groups={groups.map((g) => ({
        key: g.id,
        title: g.title,
        items: g.entries.map((e) => ({
          label: e.label,
          description: e.description,
          attrs: e.lead ? { "data-lead": e.terminal } : undefined,
          onSelect: () => (e.order ? onOrder(e) : onOpen(e.terminal)),
        })),
      }))}
    />
  );
}
