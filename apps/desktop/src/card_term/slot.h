#pragma once
// The one card terminal of the process: its slot behind one lock, the
// generation counter that ties every pane run, thread and event to the run
// it was started for, and the counters read for diagnostics.
//
// Lock order: ONE_AT_A_TIME before CARD.mu. CARD.mu is held only to read and
// write the slot and for pane commands that do not block; never while a
// program starts, a page channel sends or a web view is called.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "dispatch/call.h"
#include "term/pane.h"
#include "card_term/place.h"

namespace card_term {

using PaneRef = std::shared_ptr<vsl_term::pane::Pane>;
using Size = std::pair<std::uint16_t, std::uint16_t>;

struct Card {
  std::string card;    // the card reference
  std::string origin;  // of the server page that asked for it
  std::string title = {};  // the program's last title
  std::vector<Rect> holes = {};
  std::optional<nlohmann::json> exit = {};  // the exit message of this generation
  std::uint64_t gen = 0;
  PaneRef pane = {};
  std::optional<desktop_main::Channel> frames = {}, msgs = {};
  // Typed after the step-in while its program starts: written to the pane,
  // before anything typed later, once it is up.
  std::string early = {};
};

struct Slot {
  std::optional<Card> card = {};
  Rect area = {}, clip = {};
  std::uint32_t retries = 0;  // restarts of the watch since the card was shown
  std::optional<Size> size = {};
  std::optional<Size> cell_px = {};
  bool stepped_in = false;

  // The card when one is shown and runs generation `gen`.
  Card* current(std::uint64_t gen) { return card && card->gen == gen ? &*card : nullptr; }
};

struct CardSlot {
  std::mutex mu;
  Slot slot;
};

extern CardSlot CARD;
extern std::atomic<std::uint64_t> GEN;
extern std::atomic<std::uint64_t> SENT;  // frames delivered to a frames channel
extern std::atomic<std::uint64_t> ACKS;  // frame acknowledgements from the page
extern std::mutex ONE_AT_A_TIME;         // held through card_term_show and card_term_hide

// The shown card's reference and origin.
std::optional<std::pair<std::string, std::string>> shown_card();

// The clock the watch's restart pauses sleep on (the system clock unless a
// test gives its own, which must outlive every card).
const base::Clock& clock();
void use_clock(const base::Clock& clock);

}  // namespace card_term
