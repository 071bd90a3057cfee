#pragma once
// Painting a card (or the clear-all element) from its look with Cairo and
// Pango, and measuring texts the same way, so every surface draws alike.
#include <cairo.h>

#include <cstdint>
#include <string>

#include "engine/look.h"

namespace toast::paint {

// Paints `look` into `cr`, whose origin is the card's top-left corner, in points.
void card(cairo_t* cr, const engine::Look& look);
// Adds the card's outline (its rounded rectangle) to the path of `cr`.
void outline(cairo_t* cr, const engine::Look& look);

// 0 for an empty text, else 1 or 2: the lines of the body font at `width`.
std::uint64_t body_lines(const std::string& text, std::int32_t width);
// Width of a button label in its font, rounded up.
std::int32_t label_width(const std::string& text);

}  // namespace toast::paint

namespace toast::confetti {
struct Piece;
}
namespace toast::paint {
// Fills one confetti piece: its rectangle turned by its angle.
void piece(cairo_t* cr, const confetti::Piece& p);
}  // namespace toast::paint
