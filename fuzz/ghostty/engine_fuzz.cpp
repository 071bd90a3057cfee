// Arbitrary program output through the library engine, interleaved with the
// owner's operations. Every frame must read back as a well-formed frame, the
// rows sent while no update holds the screen must paint what a full frame
// paints, and no operation may fail on any screen size (a one-row screen
// included).
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "term/ghostty.h"
#include "terminal_engine.h"

using namespace vsl_term;
using namespace vsl_term::engine;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::ManualClock clock;
  ghostty::Ghostty engine(20, 6, 50, clock);
  std::vector<EngineEvent> events;
  frame::Bytes out;
  frame_reader::Canvas canvas;
  std::uint32_t seq = 0;

  fuzz::Ops in(data, size);
  auto arg = [&](unsigned mod) { return in.arg(mod); };
  while (in.more()) {
    const unsigned op = in.op();
    switch (op % 14) {
      case 0:
        engine.resize(static_cast<std::uint16_t>(arg(40)), static_cast<std::uint16_t>(arg(12)));
        break;
      case 1:
        engine.scroll(arg(2) ? kScrollToBottom : static_cast<std::int32_t>(arg(64)) - 32);
        break;
      case 2:
        engine.select_start(static_cast<std::uint16_t>(arg(64)),
                            static_cast<std::uint16_t>(arg(16)), Side(arg(2)),
                            SelectionKind(arg(3)));
        break;
      case 3:
        engine.select_extend(static_cast<std::uint16_t>(arg(64)),
                             static_cast<std::uint16_t>(arg(16)), Side(arg(2)));
        break;
      case 4:
        (void)engine.selection_text();
        engine.select_clear();
        break;
      case 5:
        (void)engine.link_at(static_cast<std::uint16_t>(arg(64)),
                             static_cast<std::uint16_t>(arg(16)));
        break;
      case 6: {
        engine.mark_cursor(arg(256));
        auto marks = engine.marks(arg(64));
        for (std::size_t i = 1; i < marks.size(); ++i)
          check(marks[i - 1].row < marks[i].row ||
                    (marks[i - 1].row == marks[i].row && marks[i - 1].col <= marks[i].col),
                "marks out of order");
        break;
      }
      case 7: {
        BlockLine line{"blk \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 \x1b[2J block", 200, 100, 50};
        std::vector<BlockLine> lines(arg(8), line);
        // (The cursor may still move: the block is written through the parser,
        // which first completes a sequence the program left unfinished.)
        engine.insert_block(lines, line, static_cast<std::uint8_t>(arg(2)));
        break;
      }
      case 8:
        clock.advance(std::chrono::milliseconds(arg(200)));
        engine.stop_sync(events);
        check(!engine.sync_deadline(), "update still open after stop_sync");
        break;
      case 9:
        engine.set_grow_at_bottom(arg(2));
        engine.set_default_cursor(static_cast<std::uint8_t>(arg(5)));
        break;
      case 10:
        (void)engine.mouse_report(input::MouseEvent{.col = static_cast<std::uint16_t>(arg(64)),
                                                    .row = static_cast<std::uint16_t>(arg(16)),
                                                    .kind = static_cast<input::MouseKind>(arg(7)),
                                                    .held = static_cast<std::uint8_t>(arg(3)),
                                                    .button = static_cast<std::uint8_t>(arg(3))});
        (void)engine.paste_bytes("paste\x1b[201~");
        break;
      case 11:
        (void)engine.screen_text();
        (void)engine.history_tail(arg(64));
        break;
      case 12: {
        const bool open = engine.sync_deadline().has_value();
        const bool full = arg(2);
        if (!engine.snapshot(out, ++seq, full)) {
          check(open && !full && out.empty(), "no frame outside an update");
          break;
        }
        auto frame = fuzz::read(out);
        canvas.apply(frame);
        // A resize ends an update, so even the held screen has the engine's size.
        check(frame.cols == engine.size().cols && frame.rows == engine.size().rows, "frame size");
        if (open) break;  // a forced frame shows the held screen
        check(engine.snapshot(out, ++seq, true), "no full frame");
        frame_reader::Canvas fresh;
        fresh.apply(fuzz::read(out));
        fuzz::same_screen(canvas, fresh);
        break;
      }
      default: {
        // Output, with a synchronized update now and then.
        const std::string_view output = in.output();
        if (op % 14 == 13 && !output.empty()) engine.feed("\x1b[?2026h", events);
        engine.feed(output, events);
        events.clear();
        break;
      }
    }
  }
  std::vector<EngineEvent> tail;
  engine.stop_sync(tail);
  engine.scroll(kScrollToBottom);
  engine.select_clear();
  check(engine.snapshot(out, ++seq, true), "no final frame");
  canvas.apply(fuzz::read(out));
  return 0;
}
