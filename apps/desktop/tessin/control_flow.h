/*
 * Pairs a wait mode with the one value it may need, a deadline or an exit code. The factories
 * leave the unneeded value at its default, and equality looks just at the value that belongs to
 * the kind.
 */
#pragma once
// What the application's closure wants after the current cycle.
#include <chrono>
#include <cstdint>

namespace tessin::event_loop {

struct ControlFlow {
  enum class Kind : std::uint8_t { Poll, Wait, WaitUntil, ExitWithCode };
  Kind kind = Kind::Poll;
  std::chrono::steady_clock::time_point instant{};  // WaitUntil
  std::int32_t code = 0;                            // ExitWithCode

  static ControlFlow poll() { return {}; }
  static ControlFlow wait() { return {Kind::Wait, {}, 0}; }
  static ControlFlow wait_until(std::chrono::steady_clock::time_point t) {
    return {Kind::WaitUntil, t, 0};
  }
  static ControlFlow exit_with_code(std::int32_t c) { return {Kind::ExitWithCode, {}, c}; }
  bool is_exit() const { return kind == Kind::ExitWithCode; }
  bool operator==(const ControlFlow& o) const {
    if (kind != o.kind) return false;
    // Two waits with different instants differ, while a leftover code plays no part here.
    if (kind == Kind::WaitUntil) return instant == o.instant;
    if (kind == Kind::ExitWithCode) return code == o.code;
    return true;
  }
};

}  // namespace tessin::event_loop
