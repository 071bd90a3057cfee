#pragma once
// Card references and places on the page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/args.h"

namespace card_term {

// A rectangle in logical points of the main window's content (the page's
// CSS pixels), read by the command table's argument reader.
using Rect = desktop_main::Rect;

nlohmann::json rect_json(const Rect& r);

// Every number finite and in [-100000, 100000), width and height not negative.
bool valid_place(const Rect& r);

// "key#number" lower-cased and trimmed: a key of 1 to 40 of a-z, 0-9 and "-"
// not beginning with "-", a number of 1 to 9 digits; none for anything else.
std::optional<std::string> valid_ref(std::string_view text);

// The holes the view leaves uncovered, relative to the clip's top-left
// corner: the first 16 valid places cut to `clip`, each kept when it is at
// least 1 point wide and high.
std::vector<Rect> holes_in(const Rect& clip, const std::vector<Rect>& holes);

}  // namespace card_term
