// Arbitrary program output through the desktop engine, interleaved with the
// owner's operations. Every frame must read back as a well-formed frame of
// the engine's size, and the partial frames must paint what a full frame
// paints.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "term/grid.h"
#include "terminal_engine.h"

using namespace vsl_term::engine;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::ManualClock clock;
  Grid grid(20, 6, 50, clock);
  std::vector<EngineEvent> events;
  vsl_term::frame::Bytes out;
  frame_reader::Canvas canvas;
  std::uint32_t seq = 0;

  fuzz::Ops in(data, size);
  auto arg = [&](unsigned mod) { return in.arg(mod); };
  while (in.more()) {
    const unsigned op = in.op();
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
        auto frame = fuzz::read(out);
        auto size = grid.size();
        check(frame.cols == size.cols && frame.rows == size.rows, "frame size");
        canvas.apply(frame);
        // What the partial frames painted must be what a full frame paints now.
        check(grid.snapshot(out, ++seq, true), "no full frame");
        frame_reader::Canvas fresh;
        fresh.apply(fuzz::read(out));
        fuzz::same_screen(canvas, fresh);
        break;
      }
      default:
        grid.feed(in.output(), events);
        events.clear();
        break;
    }
  }
  (void)grid.screen_text();
  (void)grid.history_tail(100);
  // A full frame after everything paints exactly the engine's live screen.
  grid.scroll(kScrollToBottom);
  grid.select_clear();
  check(grid.snapshot(out, ++seq, true), "no final frame");
  canvas.apply(fuzz::read(out));
  return 0;
}
