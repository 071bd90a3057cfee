// Opens the link of a remote line that has a ticket: through the relay when
// the line names one (sealed with the line's keys), else through the
// server's realtime channel, else not at all.
import { openRealtime } from "./realtime.js";
import { openRelay } from "./relay.js";
import { sealCache } from "./seal.js";

const NO_KEY = "This Ombrel did not give the key for that terminal: reload it.";
const NO_WAY = "This Ombrel did not say how to reach that terminal.";

// A promise of { link } (with out(message) and leave()) or { refused }.
export async function openLink({ line, panes, handlers, newPass }) {
  if (line.relay) {
    const seal = await sealCache.get(line.ticket, line.seal);
    if (!seal) return { refused: NO_KEY };
    return { link: openRelay({ ticket: line.ticket, relay: line.relay, seal, newPass, handlers }) };
  }
  if (panes?.realtime && line.topic) {
    return { link: openRealtime({ address: panes.realtime, topic: line.topic, handlers }) };
  }
  return { refused: NO_WAY };
}
