/*
 * Holds the process-wide card state and the restart clock's pointer. Readers of the shown card get
 * copies made under CARD.mu, which stay valid after the card is closed.
 */
#include "card_term/slot.h"

namespace card_term {

CardSlot CARD;
std::atomic<std::uint64_t> GEN{0};
std::atomic<std::uint64_t> SENT{0};
std::atomic<std::uint64_t> ACKS{0};
std::mutex ONE_AT_A_TIME;

namespace {
std::atomic<const base::Clock*> restart_clock{&base::SystemClock::instance()};
}

std::optional<std::pair<std::string, std::string>> shown_card() {
  std::lock_guard lock(CARD.mu);
  if (!CARD.slot.card) return std::nullopt;
  return std::pair{CARD.slot.card->card, CARD.slot.card->origin};
}

const base::Clock& clock() { return *restart_clock.load(); }
void use_clock(const base::Clock& clock) { restart_clock.store(&clock); }

}  // namespace card_term
