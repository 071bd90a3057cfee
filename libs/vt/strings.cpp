// String controls: OSC (titles, colours, hyperlinks, clipboard, working
// folder), DCS status requests, and the hand-over of everything else to the
// owner's side-protocol hook.
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "vt/base64.h"
#include "vt/terminal_impl.h"

namespace vt {
namespace {

// The whole field must be a number in int range: empty text, "12x" and overflow all give nullopt.
// A minus sign is accepted, so callers check the lower bound themselves.
std::optional<int> parse_int(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Cuts the first field off s, which is left empty after the last one. A loop that runs until s is
// empty thus never sees an empty field at the very end: "1;" yields just "1".
std::string_view next_field(std::string_view& s) {
  size_t semi = s.find(';');
  std::string_view f = s.substr(0, semi);
  s = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
  return f;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One channel of 1 to 4 hex digits, scaled to 8 bits.
std::optional<uint32_t> hex_channel(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int h = hex_value(c);
    if (h < 0) return std::nullopt;
    v = v << 4 | uint32_t(h);
  }
  // A channel is measured against the maximum for its own digit count, with rounding: "8" is 8 of
  // 15 and gives 136, while "80" gives 128. The limit of four digits keeps v * 255 within 32 bits.
  uint32_t max = (1u << (4 * s.size())) - 1;
  return (v * 255 + max / 2) / max;
}

// "rgb:R/G/B" with 1-4 hex digits per channel, or "#RGB" with 1-4 digits per channel.
std::optional<uint32_t> parse_colour(std::string_view spec) {
  if (spec.starts_with("rgb:")) {
    spec.remove_prefix(4);
    size_t a = spec.find('/');
    if (a == std::string_view::npos) return std::nullopt;
    size_t b = spec.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto r = hex_channel(spec.substr(0, a)), g = hex_channel(spec.substr(a + 1, b - a - 1)),
         bl = hex_channel(spec.substr(b + 1));
    if (!r || !g || !bl) return std::nullopt;
    return *r << 16 | *g << 8 | *bl;
  }
  // Thirteen characters are the '#' and four digits for each channel; the digits must split evenly
  // in three.
  if (spec.starts_with('#') && spec.size() > 1 && (spec.size() - 1) % 3 == 0 && spec.size() <= 13) {
    size_t n = (spec.size() - 1) / 3;
    auto r = hex_channel(spec.substr(1, n)), g = hex_channel(spec.substr(1 + n, n)),
         b = hex_channel(spec.substr(1 + 2 * n, n));
    if (!r || !g || !b) return std::nullopt;
    return *r << 16 | *g << 8 | *b;
  }
  return std::nullopt;
}

// Writing each byte twice multiplies it by 257, so 0x1a becomes 1a1a, and hex_channel() turns that
// back into exactly 0x1a.
std::string colour_text(uint32_t rgb) {
  unsigned r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return fmt::format("rgb:{:02x}{:02x}/{:02x}{:02x}/{:02x}{:02x}", r, r, g, g, b, b);
}

}  // namespace

void Terminal::Impl::string_dispatch(StringKind kind, std::string_view data) {
  prev_valid = false;
  switch (kind) {
    case StringKind::Osc:
      osc(data);
      break;
    case StringKind::Dcs:
      dcs(data);
      break;
    default:
      handler->side_protocol(kind, data);
      break;
  }
}

void Terminal::Impl::answer_colour(int osc_number, int slot, std::string_view prefix) {
  std::optional<uint32_t> rgb;
  // A colour set by the program wins over the owner's; when neither is known, no reply is sent.
  if (slot_set[size_t(slot)])
    rgb = slots[size_t(slot)];
  else
    rgb = handler->colour_query(slot);
  if (!rgb) return;
  reply(fmt::format("\x1b]{};{}{}{}", osc_number, prefix, colour_text(*rgb), string_end()));
}

void Terminal::Impl::palette_osc(std::string_view data) {
  while (!data.empty()) {
    auto index = parse_int(next_field(data));
    std::string_view spec = next_field(data);
    // A bad index ends the whole list, whereas a spec that cannot be parsed skips its own pair
    // only.
    if (!index || *index < 0 || *index > 255) return;
    if (spec == "?") {
      answer_colour(4, *index, fmt::format("{};", *index));
    } else if (auto rgb = parse_colour(spec)) {
      slots[size_t(*index)] = *rgb;
      slot_set[size_t(*index)] = true;
      // Cells can hold a palette index instead of a colour, so any row may look different now.
      scr->damage_everything();
    }
  }
}

// OSC 10-19: each further spec applies to the next slot.
void Terminal::Impl::colour_osc(int first, std::string_view specs) {
  for (int n = first; n <= 19 && !specs.empty(); ++n) {
    std::string_view spec = next_field(specs);
    // Numbers 10 to 19 map to slots 256 to 265, just after the palette. An empty spec skips its
    // slot: "10;;#000" leaves 256 alone and sets 257.
    int slot = 256 + (n - 10);
    if (spec == "?") {
      answer_colour(n, slot, "");
    } else if (auto rgb = parse_colour(spec)) {
      slots[size_t(slot)] = *rgb;
      slot_set[size_t(slot)] = true;
      scr->damage_everything();
    }
  }
}

void Terminal::Impl::hyperlink_osc(std::string_view data) {
  size_t semi = data.find(';');
  if (semi == std::string_view::npos) return;
  // Split at the first ';' only, because the address may hold more of them.
  std::string_view params = data.substr(0, semi), uri = data.substr(semi + 1);
  std::string_view id;
  while (!params.empty()) {
    size_t colon = params.find(':');
    std::string_view kv = params.substr(0, colon);
    params = colon == std::string_view::npos ? std::string_view() : params.substr(colon + 1);
    if (kv.starts_with("id=")) id = kv.substr(3);
  }
  // An empty address closes the link. One that is too long, or comes with too long an id, clears
  // it as well, so that the text after it does not stay on the previous link.
  if (uri.empty() || uri.size() > opt.max_link_uri_bytes || id.size() > opt.max_link_id_bytes) {
    pen.link = 0;
  } else {
    pen.link = handles.new_link(id, uri);
  }
  update_pen_extra();
}

void Terminal::Impl::clipboard_osc(std::string_view data) {
  size_t semi = data.find(';');
  if (semi == std::string_view::npos) return;
  std::string_view targets = data.substr(0, semi), payload = data.substr(semi + 1);
  if (payload == "?") {
    // The owner may decline by returning nothing, and then the program gets no reply.
    if (auto text = handler->clipboard_read(targets))
      reply(fmt::format("\x1b]52;{};{}{}", targets, base64_encode(*text), string_end()));
    return;
  }
  // A payload that does not decode leaves the clipboard as it was.
  if (auto text = base64_decode(payload)) handler->clipboard_write(targets, *text);
}

void Terminal::Impl::osc(std::string_view data) {
  std::string_view rest = data;
  std::string_view number = next_field(rest);
  auto n = parse_int(number);
  if (!n) {
    handler->side_protocol(StringKind::Osc, data);
    return;
  }
  // Tells "2" from "2;": the first leaves the title alone, the second sets it empty.
  bool has_arg = data.size() > number.size();
  switch (*n) {
    case 0:
    case 2:
      if (!has_arg) return;
      title_text.assign(rest);
      if (*n == 0) icon_text.assign(rest);
      handler->title(title_text);
      return;
    case 1:
      icon_text.assign(rest);
      return;
    case 4:
      palette_osc(rest);
      return;
    case 7:
      cwd.assign(rest);
      handler->working_directory(cwd);
      return;
    case 8:
      hyperlink_osc(rest);
      return;
    case 52:
      clipboard_osc(rest);
      return;
    case 104:
      // Without arguments all 256 palette slots are reset, with a list only the valid ones in it.
      // Just the set bit is dropped; from then on answer_colour() asks the owner for that slot.
      if (rest.empty()) {
        for (int i = 0; i < 256; ++i) slot_set[size_t(i)] = false;
      } else {
        while (!rest.empty())
          if (auto i = parse_int(next_field(rest)); i && *i >= 0 && *i < 256)
            slot_set[size_t(*i)] = false;
      }
      scr->damage_everything();
      return;
    default:
      if (*n >= 10 && *n <= 19) {
        colour_osc(*n, rest);
        return;
      }
      if (*n >= 110 && *n <= 119) {
        // 110 to 119 undo 10 to 19, so 111 frees slot 257.
        slot_set[size_t(256 + *n - 110)] = false;
        scr->damage_everything();
        return;
      }
      handler->side_protocol(StringKind::Osc, data);
  }
}

// DCS $ q <request>: DECRQSS. Other device control strings go to the owner.
void Terminal::Impl::dcs(std::string_view data) {
  if (!data.starts_with("$q")) {
    handler->side_protocol(StringKind::Dcs, data);
    return;
  }
  std::string_view req = data.substr(2);
  std::string answer;
  // A request that matches nothing here leaves the answer empty, which yields the 0$r refusal
  // below. Margins are stored from zero and reported from one: a 24-row screen with full margins
  // gives "1;24r".
  if (req == "m")
    answer = sgr_report() + "m";
  else if (req == "r")
    answer = fmt::format("{};{}r", top + 1, bottom + 1);
  else if (req == "s" && modes.left_right_margins)
    answer = fmt::format("{};{}s", left + 1, right + 1);
  else if (req == " q")
    answer = fmt::format("{} q", int(cursor_style));
  else if (req == "\"q")
    answer = fmt::format("{}\"q", pen.attrs & attr::protect ? 1 : 0);
  if (answer.empty())
    reply("\x1bP0$r\x1b\\");
  else
    reply(fmt::format("\x1bP1$r{}\x1b\\", answer));
}

}  // namespace vt
