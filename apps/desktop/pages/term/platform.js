// The terminal view and renderer take their macOS branches when the browser's
// platform text begins with "Mac"; the page's key map and shortcut labels
// when it contains "Mac". On macOS Command does what Control does elsewhere.
const platformText = () => (typeof navigator !== "undefined" ? String(navigator.platform ?? "") : "");
export const isMac = () => platformText().startsWith("Mac");
export const keysAreMac = () => platformText().includes("Mac");
