#pragma once
// The helper's standard output cut into lines: newline-ended, a carriage
// return before the newline dropped, each byte looked at once however the
// reads fall. A line longer than the cap is not kept: its bytes are counted
// and passed over up to its newline, and it is reported as too long with its
// first bytes; a line that is not UTF-8 text is reported as such. Neither
// ends the reading: the next line is read as any other.
#include <cstddef>
#include <string>
#include <string_view>

namespace helper {

// The longest line taken from the helper, newline not counted: well beyond
// any answer or event of a real helper (lists of servers, states and meters
// are kilobytes; lines of several megabytes still pass), and low enough that
// copying, parsing and dispatching one cannot hold up the helper's channel.
inline constexpr std::size_t kMaxLine = 16u << 20;
// At most this much of a line that the app refuses or does not understand
// reaches the log.
inline constexpr std::size_t kLoggedPrefix = 256;

struct Line {
  enum class Kind { Text, TooLong, NotUtf8 };
  Kind kind = Kind::Text;
  // The whole line for Text; at least its first kLoggedPrefix bytes otherwise.
  std::string_view text;
  std::size_t length = 0;  // the line's length in bytes
};

// An outside line as the log may hold it: its first kLoggedPrefix bytes at
// most (cut at a character boundary), "…" and its length when it was cut,
// control characters and bytes that are no UTF-8 escaped.
std::string logged(std::string_view text, std::size_t length);

class Lines {
 public:
  explicit Lines(std::size_t max = kMaxLine) : max_(max) {}

  // Hands every line that `bytes` completes to `on`, in order.
  template <class F>
  void feed(std::string_view bytes, F&& on) {
    while (!bytes.empty()) {
      const std::size_t nl = bytes.find('\n');
      const std::string_view part = bytes.substr(0, nl);
      const bool too_long = skipped_ > 0 || pending_.size() + part.size() > max_;
      if (too_long) pass_over(part);
      if (nl == std::string_view::npos) {
        if (!too_long) pending_.append(part);
        return;
      }
      if (too_long) {
        too_long_ends(on);
      } else if (pending_.empty()) {
        on(read(part));  // straight from the read, without a copy
      } else {
        pending_.append(part);
        on(read(pending_));
        pending_.clear();
      }
      bytes.remove_prefix(nl + 1);
    }
  }

  // The end of the stream: a last line without its newline counts as one.
  template <class F>
  void finish(F&& on) {
    if (skipped_ > 0)
      too_long_ends(on);
    else if (!pending_.empty())
      on(read(pending_));
    pending_.clear();
  }

 private:
  // Bytes of a line too long to keep: counted, its first bytes kept for the log.
  void pass_over(std::string_view part);
  template <class F>
  void too_long_ends(F&& on) {
    on(Line{Line::Kind::TooLong, pending_, skipped_});
    skipped_ = 0;
    pending_.clear();
  }
  static Line read(std::string_view line);

  std::size_t max_;
  std::string pending_;      // the line so far, or a too-long line's first bytes
  std::size_t skipped_ = 0;  // the length so far of a line too long to keep
};

}  // namespace helper
