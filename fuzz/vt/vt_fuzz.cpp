// Fuzzes the terminal core with arbitrary program output: the parser, every
// screen operation it reaches, and the read operations the back ends use.
// Checks that the screen keeps its shape and that held output stays bounded;
// libFuzzer's own limits catch crashes, hangs and runaway memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vt/terminal.h"

namespace {

struct Answers : vt::Handler {
  std::optional<std::string> clipboard_read(std::string_view) override { return "clip"; }
  std::optional<uint32_t> colour_query(int slot) override { return uint32_t(slot) * 0x010101u; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void check_shape(const vt::Terminal& t, const vt::Options& o) {
  check(t.history_size() <= o.history);
  check(t.cursor().col < t.columns() && t.cursor().row < t.rows());
  for (int y = 0; y < t.rows(); ++y) check(t.line(y).size() == t.columns());
  check(t.sync_held_bytes() <= o.sync_limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  vt::Options o;
  o.columns = uint16_t(1 + data[0] % 100);
  o.rows = uint16_t(1 + data[1] % 40);
  o.history = data[2] % 64;
  o.hold_synchronized = data[3] & 1;
  o.grapheme_clusters = data[3] & 2;
  o.sync_limit = 4096;
  o.max_string_bytes = 8192;
  Answers answers;
  vt::Terminal t(o, &answers);
  std::string_view in(reinterpret_cast<const char*>(data) + 4, size - 4);

  // Feed in uneven chunks; a 0xFF byte after a chunk also resizes, scrolls the
  // view and reads text, so those paths meet every screen state.
  size_t chunk = 1 + data[3] % 61;
  vt::CellRef ref = t.track({0, 0});
  while (!in.empty()) {
    size_t n = std::min(chunk, in.size());
    t.feed(in.substr(0, n));
    in.remove_prefix(n);
    check(t.sync_held_bytes() <= o.sync_limit);
    if (!in.empty() && uint8_t(in[0]) == 0xFF && in.size() > 2) {
      t.resize(uint16_t(1 + uint8_t(in[1]) % 100), uint16_t(1 + uint8_t(in[2]) % 40));
      t.scroll_view(int(int8_t(in[1])));
      t.end_sync();
      int l = -int(t.history_size());
      (void)t.text({l, 0}, {t.rows() - 1, uint16_t(t.columns() - 1)}, in[2] & 1);
      (void)t.word_at({0, uint16_t(uint8_t(in[2]) % t.columns())}, U" ");
      if (auto p = t.point(ref)) (void)t.logical_line_at(*p);
      t.untrack(ref);
      ref = t.track({int(uint8_t(in[1]) % t.rows()), 0});
      check_shape(t, o);
    }
  }
  check_shape(t, o);
  for (int y = -int(t.history_size()); y < t.rows(); ++y) {
    (void)t.line_text(y);
    for (const vt::Cell& c : t.line(y).cells()) {
      check(t.text(c).size() <= 64);
      if (uint32_t l = t.link(c)) check(t.hyperlink(l) != nullptr);
    }
  }
  t.reset_damage();
  return 0;
}
