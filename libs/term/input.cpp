#include "term/input.h"

#include <algorithm>

#include <fmt/format.h>

#include "term/chars.h"

namespace vsl_term::input {
namespace {

void put_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The button code of an event, before modifiers; none when the modes do not
// ask for this kind of event.
std::optional<unsigned> button_code(const MouseModes& m, const MouseEvent& e) {
  switch (e.kind) {
    case MouseKind::Press:
    case MouseKind::Release:
      return std::min<unsigned>(e.button, 2);
    case MouseKind::Move:
      if (!m.motion) return std::nullopt;
      return 35;
    case MouseKind::Drag:
      if (!m.drag && !m.motion) return std::nullopt;
      return 32 + std::min<unsigned>(e.held, 2);
    case MouseKind::WheelUp:
      return 64;
    case MouseKind::WheelDown:
      return 65;
  }
  return std::nullopt;  // a kind byte no encoder produces
}

// Whether a pasted character may reach the program: of the C0 controls only
// tab, line feed and carriage return, and never DEL nor a C1 control
// (U+0080..U+009F). Any other control (ETX, ESC, CSI, ...) would act as a key
// would: interrupt the line editor, end the bracket, start an escape
// sequence, so that the rest of the paste ran as commands. A C1 control acts
// twice over: a program reading 8-bit controls takes U+009B as CSI, and one
// that echoes it hands it to the terminal, which does too.
bool pastable(std::uint32_t c) {
  return (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F)) || c == '\t' || c == '\n' || c == '\r';
}

bool is_space(std::uint32_t c) {
  return chars::is_white_space(c);
}

bool is_terminator(std::uint32_t c) {
  static constexpr std::u32string_view kStops = U"<>\"'{}|\\^`[]()";
  if (c >= 1 && c <= 32) return true;
  if (c >= 127 && c <= 159) return true;
  if (kStops.find(static_cast<char32_t>(c)) != kStops.npos) return true;
  return c != 0 && is_space(c);
}

bool is_trailing_punctuation(std::uint32_t c) {
  static constexpr std::u32string_view kTrimmed = U"\t\n\v\f\r !\"',.:;?]}\u00BB\u203A";
  if (kTrimmed.find(static_cast<char32_t>(c)) != kTrimmed.npos) return true;
  return c != 0 && is_space(c);
}

std::uint32_t lower_ascii(std::uint32_t c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool starts_with(std::span<const std::uint32_t> line, std::size_t at, std::string_view prefix) {
  if (line.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k)
    if (lower_ascii(line[at + k]) != static_cast<unsigned char>(prefix[k])) return false;
  return true;
}

}  // namespace

std::optional<std::string> mouse_report(const MouseModes& modes, const MouseEvent& e) {
  if (!modes.click && !modes.drag && !modes.motion) return std::nullopt;
  auto base = button_code(modes, e);
  if (!base) return std::nullopt;
  unsigned code = *base + (e.shift ? 4 : 0) + (e.alt ? 8 : 0) + (e.ctrl ? 16 : 0);
  unsigned col = e.col + 1u, row = e.row + 1u;
  bool release = e.kind == MouseKind::Release;
  if (modes.sgr) return fmt::format("\x1b[<{};{};{}{}", code, col, row, release ? 'm' : 'M');

  std::string out = "\x1b[M";
  out += static_cast<char>(32 + (release ? code | 3 : code));
  for (unsigned v : {col, row}) {
    if (modes.utf8)
      put_utf8(out, 32 + std::min(v, 2015u));
    else
      out += static_cast<char>(32 + std::min(v, 223u));
  }
  return out;
}

std::string paste_bytes(std::string_view text, bool bracketed) {
  constexpr std::string_view open = "\x1b[200~", close = "\x1b[201~";
  std::string out;
  out.reserve(text.size() + open.size() + close.size());
  if (bracketed) out += open;
  // Line ends become CR, a CR LF pair one CR. With ESC gone, no bracket
  // marker is left in the text to end the paste early. A byte that is no
  // UTF-8 goes too: a lone 0x9B is CSI to a program reading 8-bit controls,
  // and a lead byte cut off from its character may join the bytes after it.
  bool after_cr = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::int32_t c = chars::next(text, i);
    if (c < 0 || !pastable(static_cast<std::uint32_t>(c))) continue;
    if (c == '\n') {
      if (!after_cr) out += '\r';
      after_cr = false;
      continue;
    }
    out += text.substr(at, i - at);
    after_cr = c == '\r';
  }
  if (bracketed) out += close;
  return out;
}

std::vector<FoundUrl> find_urls(std::span<const std::uint32_t> line) {
  std::vector<FoundUrl> found;
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    bool may_start = i == 0 || (line[i - 1] != '_' && !chars::is_word(line[i - 1]));
    std::size_t prefix = 0;
    bool www = false;
    if (may_start) {
      if (starts_with(line, i, "https://")) {
        prefix = 8;
      } else if (starts_with(line, i, "http://")) {
        prefix = 7;
      } else if (starts_with(line, i, "www.")) {
        prefix = 4;
        www = true;
      }
    }
    if (prefix == 0) {
      ++i;
      continue;
    }
    std::size_t stop = i + prefix;
    while (stop < n && !is_terminator(line[stop])) ++stop;
    std::size_t end = stop;
    while (end > i && is_trailing_punctuation(line[end - 1])) --end;
    bool long_enough = end > i + prefix;
    bool slash_after = !www && long_enough && line[i + prefix] == '/';
    if (long_enough && !slash_after) {
      FoundUrl url{www ? "https://" : "", i, end};
      for (std::size_t k = i; k < end; ++k)
        if (line[k] != 0) put_utf8(url.url, line[k]);
      found.push_back(std::move(url));
    }
    i = std::max(i + 1, stop);
  }
  return found;
}

}  // namespace vsl_term::input
