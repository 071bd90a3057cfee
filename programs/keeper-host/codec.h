#pragma once
// JSON of the keeper wire: lenient field readers for requests and the
// configuration, and the messages built from the pane's records. The host
// writes its objects with their keys in insertion order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "term/images.h"
#include "term/input.h"
#include "term/keeper_palette.h"
#include "term/pane.h"
#include "term/protocols.h"

namespace vsl_keeper_host::codec {

using Json = nlohmann::ordered_json;

// A field that is a non-negative JSON integer; a missing field, another type,
// a negative number or a fraction gives nothing.
std::optional<std::uint64_t> uint_of(const nlohmann::json& object, std::string_view key);
// A field that is a JSON integer of either sign.
std::optional<std::int64_t> int_of(const nlohmann::json& object, std::string_view key);
// A boolean field, else `fallback`.
bool bool_of(const nlohmann::json& object, std::string_view key, bool fallback = false);
// A text field.
std::optional<std::string> text_of(const nlohmann::json& object, std::string_view key);

// An unsigned field cut to its low 8, 16 or 32 bits, `fallback` when absent.
template <class U>
U low_bits(const nlohmann::json& object, std::string_view key, U fallback = 0) {
  auto v = uint_of(object, key);
  return v ? static_cast<U>(*v) : fallback;
}

// A "mouse" request as a mouse event, or nothing when `kind` is unknown or
// `button`, `col` or `row` is missing.
std::optional<vsl_term::input::MouseEvent> mouse_of(const nlohmann::json& request);

// A colour: an array whose first three elements are non-negative integers,
// each cut to 8 bits; further elements are ignored.
std::optional<vsl_term::palette::keeper::Rgb> rgb_of(const nlohmann::json& value);
// A palette from an object with `dark`, `ansi16`, `bg`, `fg`, `panel` and
// `accent`; nothing unless all of them are well formed. Up to 16 colours of
// `ansi16` are read, the missing ones are black.
std::optional<vsl_term::palette::keeper::Palette> palette_of(const nlohmann::json& object);

Json shell_json(const vsl_term::pane::out::Shell& shell);
Json notice_json(const vsl_term::protocols::Notice& notice);
Json image_json(const vsl_term::images::ImageData& image);
// Each placement as an array of its fields in their declared order.
Json placements_json(const std::vector<vsl_term::images::Shown>& list);
// A reply value: `kind` "blank", "sent", "queued" (with `n`) or "busy".
Json submit_json(const vsl_term::pane::SubmitResult& result);

}  // namespace vsl_keeper_host::codec
