#pragma once
// The ordered stack of cards with its size limit and time-outs. Plain data:
// no locks, no clock reads, no callbacks run here.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "note/note.h"

namespace toast::note {

// The serial the engine reserves for the clear-all element.
inline constexpr std::uint64_t kClearAllSerial = ~std::uint64_t{0};

using Style = std::shared_ptr<const config::Config>;

struct Card {
  Note note;
  std::optional<Instant> deadline;       // none: sticky
  std::optional<Instant> leaving_since;  // set once the deadline passed
  std::uint64_t serial = 0;
  std::uint64_t version = 0;
  Style style;  // a share client's look; null: the engine's own
};

// How long a note stays when its own time-out is zero.
Duration default_timeout(const Note& note);

struct Stack {
  std::vector<Card> cards;  // oldest first
  std::uint64_t max = 5;    // 0 counts as 5
  std::uint64_t last_serial = 0;

  // Puts a cleaned note in; returns its serial and the card pushed out to make
  // room. Cards pushed out before it in the same call, and the note a post of
  // the same id replaces, go to `earlier` when given (so the caller can let
  // them go outside its lock), else are dropped here.
  std::pair<std::uint64_t, std::optional<Card>> post_styled(Note note, Style style, Instant now,
                                                            std::vector<Card>* earlier = nullptr);
  // Advances deadlines; returns the cards that finished leaving.
  std::vector<Card> tick(Instant now, bool hovered);
  // Removes the first card with this id (an empty id removes nothing).
  std::optional<Card> close_id(const std::string& id);
};

}  // namespace toast::note
