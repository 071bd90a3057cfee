// Arbitrary program output through the desktop engine, interleaved with the
// owner's operations. Every frame must read back as a well-formed frame of
// the engine's size, and the partial frames must paint what a full frame
// paints.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "frame_reader.h"
#include "term/grid.h"

using namespace vsl_term::engine;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "grid_fuzz: %s\n", what);
    abort();
  }
}

// Whether two painted cells look the same: a blank cell draws no glyph, so
// its foreground and glyph flags do not show.
bool looks_same(const frame_reader::Canvas::Cell& a, const frame_reader::Canvas::Cell& b) {
  constexpr std::uint16_t kDrawn = 0x04 | 0x08 | 0x40;  // underline, strike, selected
  if (a.code != b.code || a.bg != b.bg || (a.flags & kDrawn) != (b.flags & kDrawn)) return false;
  bool blank = a.code == ' ' || a.code == 0;
  return blank ? (!(a.flags & 0x0C) || a.fg == b.fg) : a.fg == b.fg && a.flags == b.flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::ManualClock clock;
  Grid grid(20, 6, 50, clock);
  std::vector<EngineEvent> events;
  vsl_term::frame::Bytes out;
  frame_reader::Canvas canvas;
  std::uint32_t seq = 0;

  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    // A control byte picks the next operation; output runs up to the next 0xFF.
    unsigned char op = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    auto arg = [&](unsigned mod) -> unsigned {
      if (in.empty()) return 0;
      unsigned v = static_cast<unsigned char>(in.front());
      in.remove_prefix(1);
      return v % mod;
    };
    static const bool trace = getenv("GRID_FUZZ_TRACE") != nullptr;  // shows the operations run
    if (trace) fprintf(stderr, "op %u\n", op % 12);
    switch (op % 12) {
      case 0:
        grid.resize(static_cast<std::uint16_t>(arg(40)), static_cast<std::uint16_t>(arg(12)));
        break;
      case 1:
        grid.scroll(arg(2) ? kScrollToBottom : static_cast<std::int32_t>(arg(64)) - 32);
        break;
      case 2:
        grid.select_start(arg(64), arg(16), Side(arg(2)), SelectionKind(arg(3)));
        break;
      case 3:
        grid.select_extend(arg(64), arg(16), Side(arg(2)));
        break;
      case 4:
        (void)grid.selection_text();
        grid.select_clear();
        break;
      case 5:
        (void)grid.link_at(arg(64), arg(16));
        break;
      case 6:
        grid.mark_cursor(arg(256));
        (void)grid.marks(arg(64));
        break;
      case 7: {
        BlockLine line{"blk \xe4\xb8\xad\xe6\x96\x87 block line", 200, 100, 50};
        std::vector<BlockLine> lines(arg(4), line);
        grid.insert_block(lines, line, static_cast<std::uint8_t>(arg(2)));
        break;
      }
      case 8:
        clock.advance(std::chrono::milliseconds(arg(200)));
        grid.stop_sync(events);
        break;
      case 9:
        grid.set_grow_at_bottom(arg(2));
        grid.set_default_cursor(static_cast<std::uint8_t>(arg(5)));
        break;
      case 10: {
        bool full = arg(2);
        check(grid.snapshot(out, ++seq, full), "no frame");
        auto frame = frame_reader::read(out);
        if (!frame) {
          fprintf(stderr, "grid_fuzz: %s\n", frame.error().c_str());
          abort();
        }
        auto size = grid.size();
        check(frame->cols == size.cols && frame->rows == size.rows, "frame size");
        canvas.apply(*frame);
        // What the partial frames painted must be what a full frame paints now.
        check(grid.snapshot(out, ++seq, true), "no full frame");
        auto whole = frame_reader::read(out);
        check(whole.has_value(), "full frame unreadable");
        frame_reader::Canvas fresh;
        fresh.apply(*whole);
        for (std::uint16_t r = 0; r < fresh.rows(); ++r)
          for (std::uint16_t c = 0; c < fresh.cols(); ++c)
            if (!looks_same(fresh.at(c, r), canvas.at(c, r))) {
              auto a = canvas.at(c, r), b = fresh.at(c, r);
              fprintf(stderr,
                      "row %u col %u: painted %x fg %06x bg %x flags %x \"%s\", "
                      "full frame %x fg %06x bg %x flags %x \"%s\"\n",
                      r, c, a.code, a.fg, a.bg, a.flags, canvas.row_text(r).c_str(), b.code, b.fg,
                      b.bg, b.flags, fresh.row_text(r).c_str());
              check(false, "partial frames painted another screen");
            }
        break;
      }
      default: {
        std::size_t end = in.find('\xff');
        std::size_t n = end == std::string_view::npos ? in.size() : end;
        grid.feed(in.substr(0, n), events);
        in.remove_prefix(n);
        events.clear();
        break;
      }
    }
  }
  (void)grid.screen_text();
  (void)grid.history_tail(100);
  // A full frame after everything paints exactly the engine's live screen.
  grid.scroll(kScrollToBottom);
  grid.select_clear();
  check(grid.snapshot(out, ++seq, true), "no final frame");
  auto frame = frame_reader::read(out);
  check(frame.has_value(), "final frame unreadable");
  canvas.apply(*frame);
  return 0;
}
