/*
 * Turns a fuzzer's bytes into operations and compares the screens that result. Ops consumes its
 * input from the front, so the order of calls decides what each byte means. Every failed check
 * prints its reason to stderr and aborts, which a fuzzer records as a crash.
 */
#include "terminal_engine.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

// Whether two painted cells look the same: a blank cell draws no glyph, so
// its foreground and glyph flags do not show.
bool looks_same(const frame_reader::Canvas::Cell& a, const frame_reader::Canvas::Cell& b) {
  constexpr std::uint16_t kDrawn = 0x04 | 0x08 | 0x40;  // underline, strike, selected
  if (a.code != b.code || a.bg != b.bg || (a.flags & kDrawn) != (b.flags & kDrawn)) return false;
  bool blank = a.code == ' ' || a.code == 0;
  // A blank's foreground matters only under an underline or strike (0x0C); testing one cell is
  // enough, as those flags already matched.
  return blank ? (!(a.flags & 0x0C) || a.fg == b.fg) : a.fg == b.fg && a.flags == b.flags;
}

}  // namespace

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

frame_reader::Frame read(std::span<const std::uint8_t> bytes) {
  auto frame = frame_reader::read(bytes);
  if (!frame) {
    std::fprintf(stderr, "%s\n", frame.error().c_str());
    std::abort();
  }
  return *frame;
}

void same_screen(const frame_reader::Canvas& painted, const frame_reader::Canvas& full) {
  // Sizes come first, so the loops below index both canvases within bounds.
  check(painted.cols() == full.cols() && painted.rows() == full.rows(), "painted another size");
  for (std::uint16_t r = 0; r < full.rows(); ++r)
    for (std::uint16_t c = 0; c < full.cols(); ++c)
      if (!looks_same(full.at(c, r), painted.at(c, r))) {
        auto a = painted.at(c, r), b = full.at(c, r);
        std::fprintf(stderr,
                     "row %u col %u: painted %x fg %06x bg %x flags %x \"%s\", "
                     "full frame %x fg %06x bg %x flags %x \"%s\"\n",
                     r, c, a.code, a.fg, a.bg, a.flags, painted.row_text(r).c_str(), b.code, b.fg,
                     b.bg, b.flags, full.row_text(r).c_str());
        check(false, "partial frames painted another screen");
      }
}

// Uses one byte, so a result never exceeds 255; byte 200 with mod 80 gives 40. `mod` must not be
// 0.
unsigned Ops::arg(unsigned mod) {
  if (in_.empty()) return 0;
  unsigned v = static_cast<unsigned char>(in_.front());
  in_.remove_prefix(1);
  return v % mod;
}

// With no 0xFF left this takes the whole rest. At a 0xFF it returns nothing and consumes nothing,
// so the caller must read an operation to move on.
std::string_view Ops::output() {
  std::size_t end = in_.find('\xff');
  std::string_view out = in_.substr(0, end);
  in_.remove_prefix(out.size());
  return out;
}

}  // namespace fuzz
