// Both engines reflow on resize: a long line narrowed and widened again comes
// back whole on the screen and in the history, the cursor on its character.
#include <gtest/gtest.h>

#include <memory>

#include "base/clock.h"
#include "term/ghostty.h"
#include "term/grid.h"

namespace vsl_term {
namespace {

std::vector<std::unique_ptr<engine::Engine>> both(base::ManualClock& clock) {
  std::vector<std::unique_ptr<engine::Engine>> out;
  out.push_back(std::make_unique<engine::Grid>(20, 4, 100, clock));
  out.push_back(std::make_unique<ghostty::Ghostty>(20, 4, 100, clock));
  return out;
}

TEST(EnginesReflow, NarrowThenWideGivesLongLinesBackWhole) {
  base::ManualClock clock;
  for (auto& e : both(clock)) {
    std::vector<engine::EngineEvent> events;
    e->feed(
        "first line that is long enough to wrap\r\n"
        "1\r\n2\r\n3\r\n"
        "$ echo another long line here\x1b[4D",
        events);
    const std::string screen = e->screen_text();
    const auto history = e->history_tail(10);
    e->resize(9, 4);
    EXPECT_NE(e->screen_text(), screen);
    e->resize(20, 4);
    EXPECT_EQ(e->screen_text(), screen);
    EXPECT_EQ(e->history_tail(10), history);
    // The cursor is still on the 'h' of "here": typing over it shows.
    e->feed("H", events);
    EXPECT_NE(e->screen_text().find("\nline Here\n"), std::string::npos) << e->screen_text();
  }
}

}  // namespace
}  // namespace vsl_term
