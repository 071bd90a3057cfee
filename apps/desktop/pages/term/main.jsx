// The terminal page (/term.html) in the card and drawer terminal web views:
// one TerminalArea, always in the neutral theme's dark mode.
import { render } from "preact";
import { guardContextMenu } from "../lib/context_menu.js";
import { ThemeProvider } from "../lib/ui/index.js";
import { TerminalArea } from "./area.jsx";

const root = document.getElementById("root");
if (root) {
  guardContextMenu(document);
  render(<ThemeProvider mode="dark"><TerminalArea /></ThemeProvider>, root);
}
