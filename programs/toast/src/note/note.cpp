/*
 * Brings posted notes and user options into a usable form, repairing what it can and refusing a
 * note without text.
 */
#include "note/note.h"

#include <cmath>

#include "text/text.h"

namespace toast::note {

std::optional<Note> clean(Note note) {
  note.title = std::string(text::trim(note.title));
  note.body = std::string(text::trim(note.body));
  // The exchange empties the body, so the moved text does not appear twice.
  if (note.title.empty()) note.title = std::exchange(note.body, std::string());
  if (note.actions.size() > 2) note.actions.resize(2);
  if (note.title.empty()) return std::nullopt;
  return note;
}

bool is_corner(std::string_view name) {
  return name == "top-left" || name == "top-right" || name == "bottom-left" ||
         name == "bottom-right";
}

Options Options::normalized() const {
  Options out = *this;
  // NaN is caught first because clamp cannot bound it; 1.7 becomes 1.0.
  out.volume = std::isnan(volume) ? 0.6 : std::clamp(volume, 0.0, 1.0);
  if (!is_corner(out.corner)) out.corner = "top-right";
  return out;
}

}  // namespace toast::note
