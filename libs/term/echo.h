#pragma once
// Takes the shell's echo of a line typed into the page's input bar out of the
// program's output, so the line does not appear twice. Unrecognised output
// passes through unchanged and in order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vsl_term::echo {

class EchoFilter {
 public:
  // Expects the first line of `line` (trailing white space removed) to be echoed.
  void arm(std::string_view line);
  // Appends to `out` what of `bytes` is to be shown.
  void feed(std::string_view bytes, std::string& out);
  // Armed, or still holding bytes back.
  bool active() const { return armed_ || !held_.empty() || !partial_.empty(); }
  bool armed() const { return armed_; }

  static constexpr std::size_t kGiveUpAfter = 4096;

 private:
  void reset();
  void release(std::string& out);
  void give_up(std::string& out);
  void handle_sequence(std::string& out);
  void char_bytes(std::string_view bytes, std::string& out);

  std::u32string expected_;
  std::string held_, seq_, partial_;
  std::size_t matched_ = 0, steps_ = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> cursor_at_, anchor_;
  bool complete_ = false, armed_ = false, moved_ = false, positioned_ = false, rewound_ = false;
  int esc_ = 0;
};

}  // namespace vsl_term::echo
