/*
 * Turns the keeper wire's JSON into typed values, and the pane's records into JSON. On the way in,
 * the key readers find a value through `field` and check its type before taking it, so bad input
 * comes back as nothing or a fallback instead of throwing. The mouse and palette readers build on
 * these and give up the whole result when a needed part is bad. On the way out, each builder fills
 * a fresh object, and the order of its assignments is the order of the keys on the wire.
 */
#include "keeper-host/codec.h"

#include "vt/base64.h"

namespace vsl_keeper_host::codec {
namespace {

// The pointer reaches into `object`, so it must not outlive it. A key holding null is still found;
// the callers' type checks turn it away.
const nlohmann::json* field(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Parsed text keeps a non-negative integer as unsigned, a value built in
// memory may hold it as signed: both count.
std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The sign is tested before the cast, since -1 would otherwise become 18446744073709551615.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> uint_of(const nlohmann::json& object, std::string_view key) {
  const auto* v = field(object, key);
  return v ? non_negative(*v) : std::nullopt;
}

std::optional<std::int64_t> int_of(const nlohmann::json& object, std::string_view key) {
  const auto* v = field(object, key);
  // This test also holds for unsigned values, so 5 passes however it is stored, while 5.0 is a
  // float and gives nothing.
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<std::int64_t>();
}

bool bool_of(const nlohmann::json& object, std::string_view key, bool fallback) {
  const auto* v = field(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::string> text_of(const nlohmann::json& object, std::string_view key) {
  const auto* v = field(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<vsl_term::input::MouseEvent> mouse_of(const nlohmann::json& request) {
  using vsl_term::input::MouseKind;
  auto kind = text_of(request, "kind");
  auto button = uint_of(request, "button");
  auto col = uint_of(request, "col");
  auto row = uint_of(request, "row");
  // The button is required for every kind, motion and wheel included.
  if (!kind || !button || !col || !row) return std::nullopt;

  vsl_term::input::MouseEvent e;
  if (*kind == "motion") {
    auto held = uint_of(request, "held");
    // Presence decides, not the value: a `held` of 0 still makes a Drag, while a missing or
    // negative one makes a Move.
    e.kind = held ? MouseKind::Drag : MouseKind::Move;
    if (held) e.held = static_cast<std::uint8_t>(*held);
  } else if (*kind == "press") {
    e.kind = MouseKind::Press;
  } else if (*kind == "release") {
    e.kind = MouseKind::Release;
  } else if (*kind == "wheel_up") {
    e.kind = MouseKind::WheelUp;
  } else if (*kind == "wheel_down") {
    e.kind = MouseKind::WheelDown;
  } else {
    return std::nullopt;
  }
  // The casts keep the low bits instead of refusing large numbers: button 257 becomes 1, and
  // column 65537 becomes 1.
  e.button = static_cast<std::uint8_t>(*button);
  e.col = static_cast<std::uint16_t>(*col);
  e.row = static_cast<std::uint16_t>(*row);
  e.shift = bool_of(request, "shift");
  e.alt = bool_of(request, "alt");
  e.ctrl = bool_of(request, "ctrl");
  return e;
}

std::optional<vsl_term::palette::keeper::Rgb> rgb_of(const nlohmann::json& value) {
  if (!value.is_array() || value.size() < 3) return std::nullopt;
  std::uint8_t c[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = non_negative(value[i]);
    if (!v) return std::nullopt;
    // Only the low 8 bits stay, so 300 is stored as 44.
    c[i] = static_cast<std::uint8_t>(*v);
  }
  return vsl_term::palette::keeper::Rgb{c[0], c[1], c[2]};
}

std::optional<vsl_term::palette::keeper::Palette> palette_of(const nlohmann::json& object) {
  const auto* ansi = field(object, "ansi16");
  const auto* dark = field(object, "dark");
  if (!ansi || !ansi->is_array() || !dark || !dark->is_boolean()) return std::nullopt;
  vsl_term::palette::keeper::Palette p;  // ansi16 starts all black
  // Ends with the shorter list: given 8 entries, slots 8 to 15 stay black; given 20, the last four
  // are not even checked. A malformed entry before that point fails the whole palette.
  for (std::size_t i = 0; i < p.ansi16.size() && i < ansi->size(); ++i) {
    auto c = rgb_of((*ansi)[i]);
    if (!c) return std::nullopt;
    p.ansi16[i] = *c;
  }
  p.dark = dark->get<bool>();
  // Pairs each key with the address of its slot in `p`, so one loop checks and fills all four.
  for (auto [key, slot] : {std::pair{"bg", &p.bg}, {"fg", &p.fg}, {"panel", &p.panel}, {"accent", &p.accent}}) {
    const auto* v = field(object, key);
    auto c = v ? rgb_of(*v) : std::nullopt;
    if (!c) return std::nullopt;
    *slot = *c;
  }
  return p;
}

Json shell_json(const vsl_term::pane::out::Shell& shell) {
  Json j;
  j["t"] = "shell";
  j["integrated"] = shell.integrated;
  j["cwd"] = shell.cwd;
  j["program"] = shell.busy;
  j["prompts"] = shell.prompts;
  j["pending"] = shell.pending;
  return j;
}

Json image_json(const vsl_term::images::ImageData& image) {
  Json j;
  j["t"] = "img";
  j["id"] = image.id;
  j["name"] = image.name;
  // Without a path the key is still sent, holding null.
  j["path"] = image.path ? Json(*image.path) : Json(nullptr);
  j["format"] = image.format;
  j["w"] = image.w;
  j["h"] = image.h;
  j["z"] = image.z;
  // JSON text cannot carry arbitrary bytes, hence base64.
  j["data"] = vt::base64_encode(image.data);
  return j;
}

Json placements_json(const std::vector<vsl_term::images::Shown>& list) {
  // Made an array from the start, so an empty list goes out as [] and not null.
  Json entries = Json::array();
  for (const auto& p : list)
    entries.push_back(Json::array({p.image, p.row, p.col, p.cols, p.rows, p.z, p.is_inline, p.x, p.y,
                                   p.width, p.height}));
  Json j;
  j["t"] = "imgpos";
  j["list"] = std::move(entries);
  return j;
}

Json submit_json(const vsl_term::pane::SubmitResult& result) {
  using Kind = vsl_term::pane::SubmitResult::Kind;
  Json j;
  switch (result.kind) {
    case Kind::Blank: j["kind"] = "blank"; break;
    case Kind::Sent: j["kind"] = "sent"; break;
    case Kind::Queued:
      j["kind"] = "queued";
      j["n"] = result.n;
      break;
    case Kind::Busy: j["kind"] = "busy"; break;
  }
  return j;
}

Json notice_json(const vsl_term::protocols::Notice& n) {
  Json j;
  j["t"] = "notice";
  j["id"] = n.id;
  j["title"] = n.title;
  j["body"] = n.body;
  j["sound"] = n.sound;
  j["icon"] = n.icon;
  j["urgency"] = n.urgency;
  j["occasion"] = n.occasion;
  // Null keeps "no expiry given" apart from an expiry of 0.
  j["expire_ms"] = n.expire_ms ? Json(*n.expire_ms) : Json(nullptr);
  j["report"] = n.report;
  j["focus"] = n.focus;
  j["close_event"] = n.close_event;
  return j;
}

}  // namespace vsl_keeper_host::codec
