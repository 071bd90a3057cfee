/*
 * Answers the engine's questions from public fields that a test sets beforehand, and stores what
 * the engine asks for in public containers that the test checks afterwards. Text sizes are plain
 * arithmetic on the byte count, so layouts are predictable without fonts. Creating, drawing,
 * placing, restacking, showing, destroying and asking for the work area add a line to `calls` in
 * order; the other calls leave no line there, and some of them only update a field of their own.
 */
#pragma once
// A surface that draws nothing and records every call, for engine tests.
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "engine/look.h"
#include "engine/surface.h"

namespace toast::testing {

class RecordingSurface : public engine::Surface {
 public:
  layout::Rect screen{0, 0, 1920, 1080};
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
  bool reduce = false, dark_os = false, refuse_create = false;
  std::uint64_t lines_for_long_body = 2;
  std::vector<std::string> calls;
  std::map<std::uint64_t, engine::Look> looks;
  std::map<std::uint64_t, layout::Rect> placed;
  std::map<std::uint64_t, std::uint8_t> alphas;
  std::vector<layout::Rect> bursts;
  std::vector<std::uint64_t> last_stack;
  bool timer_on = false, frames_on = false;

  std::pair<layout::Rect, double> work_area(bool follow, const layout::Rect& near) override {
    calls.push_back(fmt::format("work_area {} {},{},{},{}", follow, near.left, near.top, near.right, near.bottom));
    return {screen, 1.0};
  }
  // Each byte counts as 7 wide. At width 300, 42 bytes (294) give one line and 43 bytes (301) give
  // `lines_for_long_body`, however long the text is.
  std::uint64_t body_lines(const std::string& text, std::int32_t width) override {
    if (text.empty()) return 0;
    return text.size() * 7 > static_cast<std::size_t>(width) ? lines_for_long_body : 1;
  }
  std::optional<std::int32_t> label_width(const std::string& text) override {
    return static_cast<std::int32_t>(text.size() * 7);
  }
  // The call is recorded even when `refuse_create` makes it fail, so a test can see the attempt.
  bool create(std::uint64_t serial, const config::Config&, std::int32_t w, std::int32_t h) override {
    calls.push_back(fmt::format("create {} {}x{}", serial, w, h));
    return !refuse_create;
  }
  void draw(const engine::Look& look) override {
    calls.push_back(fmt::format("draw {}", look.serial));
    looks[look.serial] = look;
  }
  void place(std::uint64_t s, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    calls.push_back(fmt::format("place {} {},{} {}x{}", s, x, y, w, h));
    // Stored as edges, not as a size: 300x80 at 10,20 becomes {10, 20, 310, 100}.
    placed[s] = {x, y, x + w, y + h};
  }
  void restack(std::span<const std::uint64_t> serials) override {
    last_stack.assign(serials.begin(), serials.end());
    calls.push_back("restack");
  }
  void alpha(std::uint64_t s, std::uint8_t a) override { alphas[s] = a; }
  void show(std::uint64_t s) override { calls.push_back(fmt::format("show {}", s)); }
  void destroy(std::uint64_t s) override {
    calls.push_back(fmt::format("destroy {}", s));
    // Only the placement is forgotten. `looks` and `alphas` keep their last values, so `placed` is
    // the map that tells which cards are still up.
    placed.erase(s);
  }
  void timer(bool on) override { timer_on = on; }
  void frames(bool on) override { frames_on = on; }
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor() override { return pointer; }
  bool reduce_motion() override { return reduce; }
  void confetti(const layout::Rect& origin) override { bursts.push_back(origin); }
  bool os_dark() override { return dark_os; }

  // A plain prefix match: "create 1" also matches "create 12 300x80", so end the number with a
  // space where more text follows.
  bool called(const std::string& prefix) const {
    for (const auto& c : calls)
      if (c.starts_with(prefix)) return true;
    return false;
  }
};

}  // namespace toast::testing
