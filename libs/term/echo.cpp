/*
 * Removes the shell's echo of a submitted line from terminal output, even when the echo is
 * redrawn, coloured or split between reads. Arming stores the line's characters; feeding then
 * splits the output into characters and escape sequences and holds back whatever matches so far. A
 * mismatch normally releases the held bytes, while a full match keeps them until a line feed or a
 * cursor move to another place ends the echo and drops them. After that, or past the step limit,
 * output passes straight through until the filter is armed again.
 */
#include "term/echo.h"

#include <algorithm>

#include "base/utf8.h"
#include "term/chars.h"

namespace vsl_term::echo {
namespace {

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and an ill-formed or cut-off sequence loses one byte at a
    // time, so decoding resumes at the next good character.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + n > s.size() || !base::utf8::valid(s.substr(i, n))) {
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// An empty or zero parameter reads as 1, the terminal's default for rows and columns. The range
// check after each digit also keeps the 64-bit sum from overflowing.
std::optional<std::uint32_t> number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 1;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return v == 0 ? 1 : static_cast<std::uint32_t>(v);
}

// ESC "[" row ";" col "H"/"f".
std::optional<std::pair<std::uint32_t, std::uint32_t>> cursor_position(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[' || (seq.back() != 'H' && seq.back() != 'f')) return std::nullopt;
  std::string_view params = seq.substr(2, seq.size() - 3);
  auto semi = params.find(';');
  // ESC "[H" gives row 1, column 1, and ESC "[;5H" gives row 1, column 5. A third parameter leaves
  // a ";" in the column text, which refuses the sequence.
  auto row = number(params.substr(0, semi));
  auto col = number(semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1));
  if (!row || !col) return std::nullopt;
  return std::make_pair(*row, *col);
}

// ESC "[" n "C".
std::optional<std::uint32_t> cursor_forward(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[' || seq.back() != 'C') return std::nullopt;
  auto n = seq.substr(2, seq.size() - 3);
  // An omitted count is 1, but a written 0 stays 0, unlike in number().
  if (n.empty()) return 1;
  std::uint64_t v = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

void EchoFilter::reset() { *this = EchoFilter(); }

void EchoFilter::release(std::string& out) {
  out += held_;
  held_.clear();
}

void EchoFilter::arm(std::string_view line) {
  reset();  // what the last line's echo still held is dropped, not shown
  // CR LF and a lone CR end a line as LF does.
  std::u32string first = decode(line.substr(0, line.find_first_of("\r\n")));
  while (!first.empty() && chars::is_white_space(first.back())) first.pop_back();
  // The reset above has already disarmed the filter, so output then passes unchanged.
  if (first.empty()) return;  // the line was white space only
  expected_ = std::move(first);
  armed_ = true;
}

// Past the step limit everything comes out in the order it came: what was
// held, the half-read escape sequence, and a half-read character (keeping its
// bytes, so a character split between reads is not lost).
void EchoFilter::give_up(std::string& out) {
  release(out);
  out += seq_;
  out += partial_;
  reset();
}

void EchoFilter::feed(std::string_view bytes, std::string& out) {
  // Bytes kept from an earlier read go out before the new ones, which preserves their order.
  if (!armed_) {
    release(out);
    out += partial_;
    partial_.clear();
    out.append(bytes);
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The echo ended earlier in this same read; the rest is ordinary output.
    if (!armed_) {
      out.append(bytes.substr(i));
      return;
    }
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    // A step is one character or one byte of an escape sequence; the later bytes of a character
    // cut between reads are not counted again.
    if (partial_.empty() || esc_ != 0 || b == 0x1B) {
      if (++steps_ > kGiveUpAfter) {
        give_up(out);
        out.append(bytes.substr(i));
        return;
      }
    }
    if (!partial_.empty() && esc_ == 0 && b != 0x1B) {
      // Continuing a character cut off by the previous read.
      partial_.push_back(static_cast<char>(b));
      unsigned char lead = static_cast<unsigned char>(partial_[0]);
      std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (partial_.size() >= need) {
        std::string ch = std::move(partial_);
        partial_.clear();
        char_bytes(ch, out);
      }
      continue;
    }
    if (esc_ != 0 || b == 0x1B) {
      // State 1 follows ESC, 2 is inside a CSI sequence until its final byte, 3 is inside an OSC
      // string until BEL or ESC, and 4 takes the byte after that ESC. Back at 0 the sequence is
      // whole, and it may have spanned several reads.
      switch (esc_) {
        case 0: esc_ = 1; break;
        case 1: esc_ = b == '[' ? 2 : b == ']' ? 3 : 0; break;
        case 2: esc_ = (b >= 0x40 && b <= 0x7E) ? 0 : 2; break;
        case 3: esc_ = b == 0x07 ? 0 : b == 0x1B ? 4 : 3; break;
        default: esc_ = 0;
      }
      seq_.push_back(static_cast<char>(b));
      if (esc_ == 0) {
        handle_sequence(out);
        seq_.clear();
      }
      continue;
    }
    // After a full match, everything up to the line feed is swallowed, including trailing blanks
    // and the CR, which is why a complete CR LF is written in its place.
    if (complete_) {
      if (b == '\n') {
        held_.clear();
        armed_ = false;
        out += "\r\n";
      }
      continue;
    }
    // The shell stepped back to redraw. For the line "ls", the output "l", backspace, "ls" takes
    // the match count through 1, 0, 1 and 2.
    if (b == 0x08 && matched_ > 0) {
      --matched_;
      held_.push_back(static_cast<char>(b));
      continue;
    }
    if (b >= 0x20) {
      std::size_t need = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC0 && b <= 0xDF ? 2 : 1;
      if (i + need > bytes.size()) {
        partial_.assign(bytes.substr(i));
        return;
      }
      char_bytes(bytes.substr(i, need), out);
      i += need - 1;
      continue;
    }
    // Any other control character breaks the match, so the held text is shown before it.
    release(out);
    matched_ = 0;
    out.push_back(static_cast<char>(b));
  }
}

void EchoFilter::handle_sequence(std::string& out) {
  std::string_view seq = seq_;
  if (auto pos = cursor_position(seq)) {
    // A move back into the echo's own row and span means a redraw from that point. With the echo
    // anchored at column 5, a move to column 7 sets the match count to 2, so the third character
    // is expected next.
    if (anchor_ && pos->first == anchor_->first && pos->second >= anchor_->second &&
        pos->second - anchor_->second <= expected_.size() && (matched_ > 0 || complete_)) {
      std::size_t d = pos->second - anchor_->second;
      positioned_ = false;
      rewound_ = true;
      // The cursor was merely put at the end of the finished echo, so the match stands and the
      // move is dropped.
      if (complete_ && d == expected_.size()) return;
      if (complete_) {
        complete_ = false;
        held_.clear();
      }
      matched_ = d;
      held_ += seq_;
      return;
    }
    cursor_at_ = pos;
    positioned_ = true;
  }
  char last = seq.back();
  bool csi = seq.size() >= 2 && seq[1] == '[';
  if (complete_) {
    // A move to another line or position ends the echo without a line feed; the move itself must
    // still reach the terminal.
    if (csi && std::string_view("BEHdf").find(last) != std::string_view::npos) {
      held_.clear();
      armed_ = false;
      out += seq_;
    } else if (seq.starts_with("\x1b]0;") || seq.starts_with("\x1b]1;") ||
               seq.starts_with("\x1b]2;") || last == 'm') {
      // dropped: the echo's colouring or a title set with it
    } else {
      out += seq_;
    }
    return;
  }
  if (auto n = cursor_forward(seq)) {
    // Skipping columns can stand for spaces: after the "a" of "a  b", ESC "[2C" raises the match
    // count from 1 to 3. The skipped characters must all be spaces.
    bool room = matched_ + *n <= expected_.size() && (matched_ > 0 || *n < expected_.size());
    if (room && std::all_of(expected_.begin() + static_cast<long>(matched_),
                            expected_.begin() + static_cast<long>(matched_ + *n),
                            [](char32_t c) { return c == U' '; })) {
      matched_ += *n;
      held_ += seq_;
      if (matched_ == expected_.size()) {
        complete_ = true;
        matched_ = 0;
      }
      return;
    }
  }
  if (matched_ > 0) {
    if (csi && (last == 'G' || last == 'H' || last == 'f') && seq.find('?') == std::string_view::npos)
      moved_ = true;
    held_ += seq_;
  } else if (last == 'm') {
    held_ += seq_;
  } else {
    release(out);
    out += seq_;
  }
}

void EchoFilter::char_bytes(std::string_view bytes, std::string& out) {
  // Both flags are cleared as they are read, so a cursor move affects only the next character.
  bool moved = std::exchange(moved_, false);
  bool positioned = std::exchange(positioned_, false);
  std::u32string cs = decode(bytes);
  std::optional<char32_t> c = cs.size() == 1 ? std::optional<char32_t>(cs[0]) : std::nullopt;
  auto take_first = [&] {
    if (c && *c == expected_[0]) {
      matched_ = 1;
      held_.assign(bytes);
    } else {
      out.append(bytes);
    }
  };
  // Remembers where the echo begins, which lets handle_sequence() recognise later moves back into
  // it.
  if (matched_ == 0 && c && *c == expected_[0] && positioned) anchor_ = cursor_at_;
  if (c && *c == expected_[matched_]) {
    ++matched_;
    held_.append(bytes);
    if (matched_ == expected_.size()) {
      complete_ = true;
      matched_ = 0;
    }
    return;
  }
  // After a cursor move, the line's first character starts a redraw; the earlier drawing is
  // dropped so that it is not shown twice.
  if (moved && matched_ > 0 && c && *c == expected_[0]) {
    matched_ = 1;
    held_.assign(bytes);
    return;
  }
  // The mismatch comes during a redraw, so the held text is discarded instead of released.
  if (matched_ > 0 && rewound_) {
    held_.clear();
    matched_ = 0;
    rewound_ = false;
    take_first();
    return;
  }
  // The failed match is shown, then this character may start a new one: for "ls", the output "lls"
  // releases the first "l" and matches from the second.
  if (!held_.empty() || matched_ > 0) {
    release(out);
    matched_ = 0;
  }
  take_first();
}

}  // namespace vsl_term::echo
