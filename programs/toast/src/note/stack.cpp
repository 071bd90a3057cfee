/*
 * Keeps the cards in posting order and decides when each one goes. A post replaces the card with
 * the same id or is appended, pushing others out when the stack is full; repeated ticks then take
 * a card from waiting to leaving to gone. Removed cards are handed back to the caller, because
 * dropping a note can release its callbacks.
 */
#include "note/stack.h"

#include <algorithm>

namespace toast::note {

using namespace std::chrono_literals;

// Actions are tested first, so an error with a button gets 10 s, not 6.
Duration default_timeout(const Note& note) {
  if (!note.actions.empty()) return 10s;
  if (note.kind == Kind::Warn || note.kind == Kind::Error) return 6s;
  return 3s;
}

std::pair<std::uint64_t, std::optional<Card>> Stack::post_styled(Note note, Style style,
                                                                 Instant now,
                                                                 std::vector<Card>* earlier) {
  std::optional<Instant> deadline;
  if (!note.sticky) deadline = now + (note.timeout != Duration::zero() ? note.timeout : default_timeout(note));

  for (Card& card : cards) {
    if (card.note.id != note.id) continue;
    if (earlier) {  // the replaced note goes to the caller too, to be let go outside its lock
      Card old;
      old.note = std::move(card.note);
      earlier->push_back(std::move(old));
    }
    card.note = std::move(note);
    card.deadline = deadline;
    card.leaving_since.reset();
    card.style = std::move(style);
    ++card.version;
    return {card.serial, std::nullopt};
  }

  std::optional<Card> pushed;
  const std::uint64_t limit = max == 0 ? 5 : max;
  // Loops because `max` may have been lowered: with 5 cards and a limit of 3, three go, two
  // through `earlier` and the last through the return value. Sticky cards go only when no other is
  // left.
  while (!cards.empty() && cards.size() >= limit) {
    auto victim = std::find_if(cards.begin(), cards.end(), [](const Card& c) { return !c.note.sticky; });
    if (victim == cards.end()) victim = cards.begin();
    if (pushed && earlier) earlier->push_back(std::move(*pushed));
    pushed = std::move(*victim);
    cards.erase(victim);
  }

  Card card;
  card.note = std::move(note);
  card.deadline = deadline;
  card.serial = ++last_serial;
  card.style = std::move(style);
  cards.push_back(std::move(card));
  return {last_serial, std::move(pushed)};
}

std::vector<Card> Stack::tick(Instant now, bool hovered) {
  std::vector<Card> gone;
  if (hovered) {
    for (Card& card : cards) {
      card.leaving_since.reset();
      // Under the pointer a timed card keeps at least 1.5 s: 0.4 s left becomes 1.5 s, while 4 s
      // stays.
      if (card.deadline && std::max(*card.deadline - now, Duration::zero()) < 1500ms)
        card.deadline = now + 1500ms;
    }
    return gone;
  }
  std::vector<Card> kept;
  kept.reserve(cards.size());
  for (Card& card : cards) {
    if (card.leaving_since) {
      if (now - *card.leaving_since >= 320ms) {
        gone.push_back(std::move(card));
        continue;
      }
    } else if (card.deadline && now >= *card.deadline) {
      // This tick only marks the card; a later one, at least 320 ms on, returns it.
      card.leaving_since = now;
    }
    kept.push_back(std::move(card));
  }
  cards = std::move(kept);
  return gone;
}

std::optional<Card> Stack::close_id(const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto it = std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.note.id == id; });
  if (it == cards.end()) return std::nullopt;
  Card card = std::move(*it);
  cards.erase(it);
  return card;
}

}  // namespace toast::note
