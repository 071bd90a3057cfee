#pragma once
// A bounded byte ring between the thread that only reads a program's output
// and the thread that parses it. The program's writes go on while a parse
// runs instead of stalling on the terminal's small buffer; a full ring stops
// the reads, so a program that writes faster than the parse is held back by
// the terminal again and memory stays bounded.
//
// The parse is handed bytes in batches while the terminal has more to read:
// a step per read of a fast writer costs more in wake-ups than it parses.
//
// A short read that is all the terminal has, found while the parse waits
// with nothing to do (a key's echo), is handed to the reading thread's own
// step instead: waking the parse for it would cost the echo a thread switch.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace vsl_term::pane {

class PtyDrain {
 public:
  // `batch`: the bytes the parse waits for while more can be read at once.
  PtyDrain(std::size_t capacity, std::size_t batch);

  // What the reading thread parses itself, in place of the parse.
  using Step = std::function<void(std::string_view)>;
  // The most a read may bring for the reading thread to parse it itself.
  static constexpr std::size_t kOwnStepBytes = 1024;

  // Reads `fd` into the ring until a read gives 0 bytes or fails, then ends
  // the stream; a descriptor without O_NONBLOCK or with it. With `own_step`,
  // a short read that finds the parse idle and nothing more to read goes to
  // it, never to `take`, and before any later byte. One thread only.
  void pump(int fd, const Step& own_step = {});

  // Waits for bytes and returns the oldest ones, at most `max`, in place;
  // empty once the stream has ended and everything was taken. They stay
  // valid until `release`. One thread only.
  std::string_view take(std::size_t max);
  // Gives back the bytes of the last `take`.
  void release(std::size_t n);

 private:
  // Left uninitialised: the pages of a ring no output has reached yet stay
  // untouched, so an idle session does not hold its whole ring resident.
  std::unique_ptr<char[]> ring_;
  std::size_t cap_, batch_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t head_ = 0, size_ = 0;  // the waiting bytes start at `head_`
  bool ended_ = false;
  bool pump_waits_ = false, taker_waits_ = false;
};

}  // namespace vsl_term::pane
