#pragma once
// Member definitions of vt::BasicParser, included where a parser is instantiated.
#include "vt/parser.h"

#include <array>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {
namespace parser_detail {

enum Action : uint8_t {
  kNone,
  kExecute,
  kCollect,  // intermediate byte
  kPrefix,   // private marker at the start of a CSI
  kParam,    // digit, ';' or ':'
  kEscDispatch,
  kCsiDispatch,
  kPut,        // a byte of a string
  kStringEnd,  // BEL ends an OSC
};

constexpr uint8_t pack(Action a, ParserStates::State s) {
  return uint8_t(a << 4 | s);
}

using Table = std::array<std::array<uint8_t, 256>, ParserStates::kStates>;

// The transition table of the non-ground states. Each entry holds the action
// and the next state; ESC, CAN and SUB, which act the same in every state,
// are handled before the table is consulted.
constexpr Table make_table() {
  using S = ParserStates;
  Table t{};
  for (int s = 0; s < S::kStates; ++s)
    for (int b = 0; b < 256; ++b) t[s][b] = pack(kNone, S::State(s));
  auto range = [&](S::State s, int lo, int hi, Action a, S::State next) {
    for (int b = lo; b <= hi; ++b) t[s][b] = pack(a, next);
  };
  auto c0_execute = [&](S::State s) {
    range(s, 0x00, 0x17, kExecute, s);
    range(s, 0x19, 0x19, kExecute, s);
    range(s, 0x1C, 0x1F, kExecute, s);
  };

  c0_execute(S::Escape);
  range(S::Escape, 0x20, 0x2F, kCollect, S::EscapeInter);
  range(S::Escape, 0x30, 0x7E, kEscDispatch, S::Ground);
  range(S::Escape, 'P', 'P', kNone, S::DcsString);
  range(S::Escape, 'X', 'X', kNone, S::ApcString);
  range(S::Escape, '^', '^', kNone, S::ApcString);
  range(S::Escape, '_', '_', kNone, S::ApcString);
  range(S::Escape, '[', '[', kNone, S::CsiEntry);
  range(S::Escape, ']', ']', kNone, S::OscString);

  c0_execute(S::EscapeInter);
  range(S::EscapeInter, 0x20, 0x2F, kCollect, S::EscapeInter);
  range(S::EscapeInter, 0x30, 0x7E, kEscDispatch, S::Ground);

  c0_execute(S::CsiEntry);
  range(S::CsiEntry, 0x20, 0x2F, kCollect, S::CsiInter);
  range(S::CsiEntry, 0x30, 0x3B, kParam, S::CsiParam);
  range(S::CsiEntry, 0x3C, 0x3F, kPrefix, S::CsiParam);
  range(S::CsiEntry, 0x40, 0x7E, kCsiDispatch, S::Ground);

  c0_execute(S::CsiParam);
  range(S::CsiParam, 0x20, 0x2F, kCollect, S::CsiInter);
  range(S::CsiParam, 0x30, 0x3B, kParam, S::CsiParam);
  range(S::CsiParam, 0x3C, 0x3F, kNone, S::CsiIgnore);
  range(S::CsiParam, 0x40, 0x7E, kCsiDispatch, S::Ground);

  c0_execute(S::CsiInter);
  range(S::CsiInter, 0x20, 0x2F, kCollect, S::CsiInter);
  range(S::CsiInter, 0x30, 0x3F, kNone, S::CsiIgnore);
  range(S::CsiInter, 0x40, 0x7E, kCsiDispatch, S::Ground);

  c0_execute(S::CsiIgnore);
  range(S::CsiIgnore, 0x40, 0x7E, kNone, S::Ground);

  // Strings keep every byte from 0x20 on, UTF-8 included; C0 controls inside
  // them are dropped. BEL ends an OSC (the xterm form).
  range(S::OscString, 0x20, 0xFF, kPut, S::OscString);
  range(S::OscString, 0x07, 0x07, kStringEnd, S::Ground);
  range(S::DcsString, 0x20, 0xFF, kPut, S::DcsString);
  range(S::ApcString, 0x20, 0xFF, kPut, S::ApcString);
  return t;
}

inline constexpr Table kTable = make_table();

// True when all eight bytes at p are printable ASCII (0x20-0x7E), tested at once.
inline bool all_printable(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  constexpr uint64_t k7f = 0x7F7F7F7F7F7F7F7Full, k80 = 0x8080808080808080ull;
  uint64_t t = x & k7f;
  uint64_t at_least_20 = (t + 0x6060606060606060ull) & k80;
  uint64_t is_7f = (t + 0x0101010101010101ull) & k80;
  return ((~at_least_20 | is_7f | x) & k80) == 0;
}

inline bool is_string_state(ParserStates::State s) {
  return s == ParserStates::OscString || s == ParserStates::DcsString ||
         s == ParserStates::ApcString;
}

#if defined(__SSE2__)
inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bit i set when byte i of the 16 at p is not printable ASCII.
inline unsigned unprintable_mask(const uint8_t* p) {
  __m128i v = load16(p);
  __m128i ok =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
  return unsigned(~_mm_movemask_epi8(ok)) & 0xFFFF;
}

// How many of the 16 bytes at p are decimal digits before the first that is not.
inline int digit_run(const uint8_t* p) {
  __m128i v = load16(p);
  __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  return __builtin_ctz(unsigned(~_mm_movemask_epi8(digit)) | 0x10000u);
}
#endif

// The value of the 1-8 decimal digits at p (8 bytes must be readable),
// without a branch per digit.
inline uint32_t digits_value(const uint8_t* p, int len) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  // Bytes past the digits may borrow, but only from bytes the shift drops.
  x -= 0x3030303030303030ull;
  x <<= 8 * (8 - len);  // leading zeros pad the digits out to eight
  x = x * 10 + (x >> 8);
  x = ((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
      32;
  return uint32_t(x);
}

// What a byte tells as the first of a whole character in the ground state:
// its length (0: not the start of one the fast path takes), the bounds of
// the second byte (lo to lo + span), its own payload bits, the shift that
// drops what a shorter character read as four bytes takes in too much, and
// which of the third and fourth bytes must be continuations (their top two
// bits side by side, the third's high).
struct Lead {
  uint8_t len = 0, lo = 0, span = 0, shift = 0, payload = 0, cont_mask = 0, cont_bits = 0;
};
static_assert(sizeof(Lead) <= 8);

constexpr std::array<Lead, 256> make_leads() {
  std::array<Lead, 256> t{};
  for (int b = 0x20; b < 0x7F; ++b) t[b] = {1, 0, 0xFF, 18, 0x7F, 0, 0};
  // C2 80-9F are C1 controls, for the slow path to act on.
  t[0xC2] = {2, 0xA0, 0x1F, 12, 0x1F, 0, 0};
  for (int b = 0xC3; b <= 0xDF; ++b) t[b] = {2, 0x80, 0x3F, 12, 0x1F, 0, 0};
  // No overlong forms (E0 80-9F, F0 80-8F), surrogates (ED A0-BF) or code
  // points past U+10FFFF (F4 90-BF).
  for (int b = 0xE0; b <= 0xEF; ++b) t[b] = {3, 0x80, 0x3F, 6, 0x0F, 0b1100, 0b1000};
  t[0xE0].lo = 0xA0, t[0xE0].span = 0x1F;
  t[0xED].span = 0x1F;
  for (int b = 0xF0; b <= 0xF4; ++b) t[b] = {4, 0x80, 0x3F, 0, 0x07, 0b1111, 0b1010};
  t[0xF0].lo = 0x90, t[0xF0].span = 0x2F;
  t[0xF4].span = 0x0F;
  return t;
}

inline constexpr std::array<Lead, 256> kLeads = make_leads();

}  // namespace parser_detail

template <typename Sink>
void BasicParser<Sink>::reset() {
  state_ = Ground;
  utf8_need_ = 0;
  string_.clear();
  string_overflow_ = false;
}

template <typename Sink>
void BasicParser<Sink>::enter(State next) {
  state_ = next;
  switch (next) {
    case Escape:
    case CsiEntry:
      csi_.params.count = 0;
      csi_.params.sub = 0;
      csi_.prefix = 0;
      csi_.inter[0] = csi_.inter[1] = 0;
      param_acc_ = 0;
      param_started_ = false;
      inter_overflow_ = false;
      break;
    case OscString:
    case DcsString:
    case ApcString:
      string_.clear();
      string_overflow_ = false;
      break;
    default:
      break;
  }
}

template <typename Sink>
void BasicParser<Sink>::leave_string(bool dispatch) {
  if (dispatch && !string_overflow_) sink_.string_dispatch(string_kind_, string_);
  string_.clear();
  if (string_.capacity() > 65536) string_.shrink_to_fit();
  string_overflow_ = false;
}

template <typename Sink>
void BasicParser<Sink>::collect(uint8_t b) {
  if (csi_.inter[0] == 0)
    csi_.inter[0] = b;
  else if (csi_.inter[1] == 0)
    csi_.inter[1] = b;
  else
    inter_overflow_ = true;
}

template <typename Sink>
void BasicParser<Sink>::param_byte(uint8_t b) {
  CsiParams& p = csi_.params;
  if (b <= '9') {
    param_acc_ = param_acc_ * 10 + (b - '0');
    if (param_acc_ > 65535) param_acc_ = 65535;
    param_started_ = true;
    return;
  }
  // ';' or ':' closes the current value (empty ones count as 0).
  if (p.count < CsiParams::kMax) p.value[p.count++] = uint16_t(param_acc_);
  if (b == ':' && p.count < CsiParams::kMax) p.sub |= 1u << p.count;
  param_acc_ = 0;
  param_started_ = true;
}

template <typename Sink>
void BasicParser<Sink>::put(uint8_t b) {
  if (string_overflow_) return;
  if (string_.size() >= max_string_) {
    string_overflow_ = true;
    return;
  }
  string_.push_back(char(b));
}

// C1 controls arrive as decoded code points U+0080..U+009F.
template <typename Sink>
void BasicParser<Sink>::control_c1(uint8_t c) {
  switch (c) {
    case 0x90:
      string_kind_ = StringKind::Dcs;
      enter(DcsString);
      break;
    case 0x9B:
      enter(CsiEntry);
      break;
    case 0x9D:
      string_kind_ = StringKind::Osc;
      enter(OscString);
      break;
    case 0x98:
      string_kind_ = StringKind::Sos;
      enter(ApcString);
      break;
    case 0x9E:
      string_kind_ = StringKind::Pm;
      enter(ApcString);
      break;
    case 0x9F:
      string_kind_ = StringKind::Apc;
      enter(ApcString);
      break;
    case 0x9C:  // ST with nothing open
      break;
    default:
      sink_.execute(c);
  }
}

// Decodes UTF-8 from `p` in the ground state, handing printable code points
// to the sink in batches. Short stretches of printable ASCII between the
// multi-byte characters join the batch; it stops at a control, at a run of
// ASCII long enough for the caller's fast path, or at a C1 control. Returns
// the bytes consumed.
template <typename Sink>
size_t BasicParser<Sink>::ground_utf8(const uint8_t* p, const uint8_t* end) {
  char32_t batch[128];
  size_t count = 0;
  int ascii_run = 0;
  const uint8_t* start = p;
  auto flush = [&] {
    if (count) sink_.print(batch, count);
    count = 0;
  };
  while (p < end) {
    uint8_t b = *p;
    if (utf8_need_ == 0) {
      if (end - p >= 4) {
        // A whole, well-formed character, printable ASCII included, decodes
        // without a branch on its length. Anything else (controls, C1
        // controls, broken sequences) goes byte by byte below.
        const parser_detail::Lead& l = parser_detail::kLeads[b];
        const uint32_t b1 = p[1], b2 = p[2], b3 = p[3];
        const uint32_t cont = (b2 >> 6) << 2 | b3 >> 6;
        if (l.len && uint8_t(b1 - l.lo) <= l.span && (cont & l.cont_mask) == l.cont_bits) {
          batch[count++] =
              ((b & l.payload) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F)) >>
              l.shift;
          p += l.len;
          if (count == std::size(batch)) flush();
          // A long run of ASCII is the caller's fast path's.
          ascii_run = l.len == 1 ? ascii_run + 1 : 0;
          if (ascii_run == 16) break;
          continue;
        }
      }
      if (b < 0x80) {
        if (uint8_t(b - 0x20) >= 0x5F) break;
        batch[count++] = b;
        ++p;
        if (count == std::size(batch)) flush();
        continue;
      }
      ++p;
      if (b >= 0xC2 && b <= 0xDF) {
        utf8_cp_ = b & 0x1F;
        utf8_need_ = 1;
        utf8_lower_ = 0x80, utf8_upper_ = 0xBF;
      } else if (b >= 0xE0 && b <= 0xEF) {
        utf8_cp_ = b & 0x0F;
        utf8_need_ = 2;
        utf8_lower_ = b == 0xE0 ? 0xA0 : 0x80;
        utf8_upper_ = b == 0xED ? 0x9F : 0xBF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        utf8_cp_ = b & 0x07;
        utf8_need_ = 3;
        utf8_lower_ = b == 0xF0 ? 0x90 : 0x80;
        utf8_upper_ = b == 0xF4 ? 0x8F : 0xBF;
      } else {
        batch[count++] = 0xFFFD;
      }
    } else {
      if (b < utf8_lower_ || b > utf8_upper_) {
        // A broken sequence: replace it, and read this byte afresh.
        utf8_need_ = 0;
        batch[count++] = 0xFFFD;
        continue;
      }
      ++p;
      utf8_cp_ = utf8_cp_ << 6 | (b & 0x3F);
      utf8_lower_ = 0x80, utf8_upper_ = 0xBF;
      if (--utf8_need_ == 0) {
        if (utf8_cp_ >= 0x80 && utf8_cp_ < 0xA0) {
          flush();
          control_c1(uint8_t(utf8_cp_));
          if (state_ != Ground || stop_) return size_t(p - start);
        } else {
          batch[count++] = utf8_cp_;
        }
      }
    }
    if (count == std::size(batch)) flush();
  }
  flush();
  return size_t(p - start);
}

// The shortest common control sequences, whole in the eight bytes after the
// '[': at most two values of at most four digits joined by ';', then a final
// byte (cursor positions, erases, one- and two-value SGR). Both values come
// out of one load. Returns the byte after the final one, or nullptr having
// changed nothing, for csi_whole to take the sequence (a private marker,
// intermediates, ':', controls, or anything longer).
template <typename Sink>
const uint8_t* BasicParser<Sink>::csi_short(const uint8_t* p, const uint8_t* end) {
  if (end - p < 8) return nullptr;
  uint64_t x;
  std::memcpy(&x, p, 8);
  constexpr uint64_t k80 = 0x8080808080808080ull, k7f = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t d = x ^ 0x3030303030303030ull;  // digits become 0-9, nothing else does
  // The high bit of each byte that is not a digit.
  uint64_t stops = (((d & k7f) + 0x7676767676767676ull) | d) & k80;
  if (!stops) return nullptr;
  const unsigned at1 = unsigned(__builtin_ctzll(stops)) >> 3;
  if (at1 > 4) return nullptr;
  const uint8_t c1 = uint8_t(x >> (8 * at1));
  // The first value padded with leading zeros to four digits, in the low half.
  uint64_t padded = uint32_t(d << (32 - 8 * at1));
  unsigned count = at1 ? 1 : 0;
  uint8_t final = c1;
  const uint8_t* after = p + at1 + 1;
  if (c1 == ';') {
    stops &= stops - 1;
    if (!stops) return nullptr;
    const unsigned at2 = unsigned(__builtin_ctzll(stops)) >> 3;
    const unsigned len2 = at2 - at1 - 1;
    if (len2 > 4) return nullptr;
    final = uint8_t(x >> (8 * at2));
    // The second value, padded alike, in the high half.
    padded |= uint64_t(uint32_t((d >> (8 * (at1 + 1))) << (32 - 8 * len2))) << 32;
    count = 2;
    after = p + at2 + 1;
  }
  if (final < 0x40 || final > 0x7E) return nullptr;
  // Both halves' four digits to numbers at once: pairs, then the pairs' pairs.
  padded = padded * 10 + (padded >> 8);
  padded = ((padded & 0x00FF00FF00FF00FFull) * (1 + (100u << 16))) >> 16;
  CsiParams& cp = csi_.params;
  cp.value[0] = uint16_t(padded);
  cp.value[1] = uint16_t(padded >> 32);
  cp.count = uint8_t(count);
  cp.sub = 0;
  static_assert(offsetof(Csi, final) == offsetof(Csi, prefix) + 3);
  uint32_t tail = uint32_t(final) << 24;
  std::memcpy(&csi_.prefix, &tail, 4);
  state_ = Ground;
  sink_.csi_dispatch(csi_);
  return after;
}

// The common control sequence whole in one read: ESC [, an optional private
// marker, numbers of at most five digits joined by ';' or ':', and a final
// byte. `p` points after the '['. Dispatches it and returns the byte after
// the final one, or returns nullptr having changed nothing, for the state
// machine to take the sequence byte by byte (intermediates, controls inside,
// long numbers, too many values, or the end of the read too close).
template <typename Sink>
const uint8_t* BasicParser<Sink>::csi_whole(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  if (end - p < 16) return nullptr;
  CsiParams& cp = csi_.params;
  uint8_t prefix = 0;
  if (*p >= 0x3C && *p <= 0x3F) prefix = *p++;
  unsigned count = 0;
  uint32_t sub = 0;
  bool any = false;
  for (;;) {
    if (end - p < 16) return nullptr;
    int len = parser_detail::digit_run(p);
    if (len > 5) return nullptr;
    uint8_t c = p[len];
    uint32_t v = len ? parser_detail::digits_value(p, len) : 0;
    p += len + 1;
    if (c == ';' || c == ':') {
      if (count == CsiParams::kMax) return nullptr;
      cp.value[count++] = uint16_t(v > 65535 ? 65535 : v);
      if (c == ':' && count < CsiParams::kMax) sub |= 1u << count;
      any = true;
      continue;
    }
    if (c < 0x40 || c > 0x7E) return nullptr;
    if (any || len) {
      if (count == CsiParams::kMax) return nullptr;
      cp.value[count++] = uint16_t(v > 65535 ? 65535 : v);
    }
    cp.count = uint8_t(count);
    cp.sub = sub;
    // Prefix, intermediates and final in one store: the sink reads the first
    // three together, and a wide load over separate byte stores stalls.
    static_assert(offsetof(Csi, final) == offsetof(Csi, prefix) + 3);
    uint32_t tail = prefix | uint32_t(c) << 24;
    std::memcpy(&csi_.prefix, &tail, 4);
    state_ = Ground;
    sink_.csi_dispatch(csi_);
    return p;
  }
#else
  (void)p, (void)end;
  return nullptr;
#endif
}

template <typename Sink>
size_t BasicParser<Sink>::feed(const char* data, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* const end = p + n;
  stop_ = false;
  while (p < end) {
    if (state_ == Ground) {
      // A run of printable ASCII; a control or an escape sequence skips the scan.
      if (utf8_need_ == 0 && uint8_t(*p - 0x20) < 0x5F) {
        const uint8_t* q = p + 1;
#if defined(__SSE2__)
        for (;;) {
          if (end - q < 16) {
            while (q < end && uint8_t(*q - 0x20) < 0x5F) ++q;
            break;
          }
          unsigned stop = parser_detail::unprintable_mask(q);
          if (stop) {
            q += __builtin_ctz(stop);
            break;
          }
          q += 16;
        }
#else
        while (end - q >= 8 && parser_detail::all_printable(q)) q += 8;
        while (q < end && uint8_t(*q - 0x20) < 0x5F) ++q;
#endif
        sink_.print_ascii(reinterpret_cast<const char*>(p), size_t(q - p));
        p = q;
        continue;
      }
      uint8_t b = *p;
      if (b >= 0x80 || utf8_need_) {
        p += ground_utf8(p, end);
        if (stop_) break;
        continue;
      }
      ++p;
      if (b == 0x1B) {
        // ESC [ is by far the most common introducer: go straight to the CSI state.
        if (p < end && *p == '[') {
          const uint8_t* after = csi_short(p + 1, end);
          if (!after) after = csi_whole(p + 1, end);
          if (after) {
            p = after;
            if (stop_) break;
            continue;
          }
          ++p;
          enter(CsiEntry);
        } else {
          enter(Escape);
        }
      } else if (b != 0x7F) {
        sink_.execute(b);
        if (stop_) break;
      }
      continue;
    }

    if (state_ == CsiEntry || state_ == CsiParam) {
      // Fast path for the common shape of a control sequence: digits, ';'
      // and ':' up to a final byte. Anything else goes through the table.
      CsiParams& cp = csi_.params;
      while (p < end) {
        uint8_t c = *p;
        if (c >= '0' && c <= '9') {
          param_acc_ = param_acc_ * 10 + (c - '0');
          if (param_acc_ > 65535) param_acc_ = 65535;
          param_started_ = true;
        } else if (c == ';' || c == ':') {
          param_byte(c);
        } else {
          break;
        }
        state_ = CsiParam;
        ++p;
      }
      if (p == end) break;
      uint8_t c = *p;
      if (c >= 0x40 && c <= 0x7E) {
        ++p;
        if (param_started_ && cp.count < CsiParams::kMax)
          cp.value[cp.count++] = uint16_t(param_acc_);
        csi_.final = c;
        state_ = Ground;
        if (!inter_overflow_) sink_.csi_dispatch(csi_);
        if (stop_) break;
        continue;
      }
    }

    uint8_t b = *p++;
    if (b == 0x1B || b == 0x18 || b == 0x1A) {
      bool in_string = parser_detail::is_string_state(state_);
      if (in_string) leave_string(b == 0x1B);
      if (b == 0x1B) {
        enter(Escape);
      } else {
        state_ = Ground;
        if (!in_string) sink_.execute(b);
      }
      continue;
    }
    uint8_t e = parser_detail::kTable[state_][b];
    State next = State(e & 0x0F);
    using namespace parser_detail;
    switch (Action(e >> 4)) {
      case kNone:
        break;
      case kExecute:
        sink_.execute(b);
        break;
      case kCollect:
        collect(b);
        break;
      case kPrefix:
        csi_.prefix = b;
        break;
      case kParam:
        param_byte(b);
        break;
      case kEscDispatch:
        if (state_ == Escape && b == '\\') break;  // ST closing a string: nothing more to do
        if (!inter_overflow_) sink_.esc_dispatch(csi_.inter[0], csi_.inter[1], b);
        break;
      case kCsiDispatch:
        if (param_started_ && csi_.params.count < CsiParams::kMax)
          csi_.params.value[csi_.params.count++] = uint16_t(param_acc_);
        csi_.final = b;
        if (!inter_overflow_) sink_.csi_dispatch(csi_);
        break;
      case kPut:
        put(b);
        break;
      case kStringEnd:
        ended_by_bel_ = true;
        leave_string(true);
        ended_by_bel_ = false;
        break;
    }
    if (next != state_) {
      if (state_ == Escape) {
        if (next == OscString) string_kind_ = StringKind::Osc;
        if (next == DcsString) string_kind_ = StringKind::Dcs;
        if (next == ApcString)
          string_kind_ = b == '_' ? StringKind::Apc : b == '^' ? StringKind::Pm : StringKind::Sos;
      }
      if (next == Ground)
        state_ = Ground;
      else
        enter(next);
    }
    if (stop_) break;
  }
  return size_t(p - reinterpret_cast<const uint8_t*>(data));
}

}  // namespace vt
