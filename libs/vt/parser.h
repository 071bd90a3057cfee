#pragma once
// A table-driven parser for terminal output (after the DEC VT500 state
// machine), with a fast path for runs of printable ASCII and UTF-8 decoding in
// the ground state. It holds no screen state: every recognised piece goes to a
// ParserSink. Sequences and strings may be split anywhere across feed() calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vt/handler.h"

namespace vt {

// The parameters of one control sequence. Values are clamped to 65535; a
// missing value reads as 0. `sub` marks a value introduced by ':' (a
// sub-parameter of the value before it).
struct CsiParams {
  static constexpr int kMax = 32;
  uint16_t value[kMax];
  uint32_t sub = 0;  // bit i: value[i] follows a ':'
  uint8_t count = 0;

  uint16_t get(int i, uint16_t fallback) const {
    return i < count && value[i] != 0 ? value[i] : fallback;
  }
  bool is_sub(int i) const { return i < count && (sub >> i & 1); }
};

struct Csi {
  CsiParams params;
  uint8_t prefix = 0;     // private marker: '?', '>', '<', '=' or 0
  uint8_t inter[2] = {};  // intermediate bytes, 0 when absent
  uint8_t final = 0;
};

class ParserSink {
 public:
  virtual ~ParserSink() = default;
  virtual void print_ascii(const char* text, size_t n) = 0;  // all 0x20-0x7E
  virtual void print(const char32_t* cps, size_t n) = 0;     // no controls
  virtual void execute(uint8_t control) = 0;                 // C0, or C1 as 0x80-0x9F
  virtual void esc_dispatch(uint8_t inter0, uint8_t inter1, uint8_t final) = 0;
  virtual void csi_dispatch(const Csi& csi) = 0;
  virtual void string_dispatch(StringKind kind, std::string_view data) = 0;
};

// The states of the parser, shared by every sink type.
struct ParserStates {
  enum State : uint8_t {
    Ground,
    Escape,
    EscapeInter,
    CsiEntry,
    CsiParam,
    CsiInter,
    CsiIgnore,
    OscString,
    DcsString,
    ApcString,  // also SOS and PM, told apart by string_kind_
    kStates
  };
};

// The sink type is a template parameter so that the terminal's own sink is
// called directly rather than through ParserSink's virtual functions; Parser
// (over ParserSink) serves tests and tools. The member definitions are in
// vt/parser_impl.h.
template <typename Sink>
class BasicParser : public ParserStates {
 public:
  BasicParser(Sink& sink, size_t max_string_bytes) : sink_(sink), max_string_(max_string_bytes) {}

  // Parses up to `n` bytes and returns how many were consumed: all of them,
  // unless the sink called stop() from inside a dispatch, in which case the
  // bytes after that dispatch are left for the caller.
  size_t feed(const char* data, size_t n);
  void stop() { stop_ = true; }
  void reset();

  State state() const { return state_; }
  // While a string is dispatched: true when it was ended by BEL (answers to
  // OSC queries end the same way).
  bool string_ended_by_bel() const { return ended_by_bel_; }

 private:
  void enter(State next);
  void leave_string(bool dispatch);
  void param_byte(uint8_t b);
  void collect(uint8_t b);
  void put(uint8_t b);
  void control_c1(uint8_t c);
  size_t ground_utf8(const uint8_t* p, const uint8_t* end);
  const uint8_t* csi_short(const uint8_t* p, const uint8_t* end);
  const uint8_t* csi_whole(const uint8_t* p, const uint8_t* end);

  Sink& sink_;
  size_t max_string_;
  State state_ = Ground;
  bool stop_ = false;
  // Escape and CSI collection.
  Csi csi_{};
  uint32_t param_acc_ = 0;
  bool param_started_ = false;
  bool inter_overflow_ = false;
  // String collection.
  StringKind string_kind_ = StringKind::Osc;
  std::string string_;
  bool string_overflow_ = false;
  bool ended_by_bel_ = false;
  // UTF-8 decoding state in the ground state.
  uint32_t utf8_cp_ = 0;
  uint8_t utf8_need_ = 0;
  uint8_t utf8_lower_ = 0x80, utf8_upper_ = 0xBF;
};

using Parser = BasicParser<ParserSink>;

}  // namespace vt
