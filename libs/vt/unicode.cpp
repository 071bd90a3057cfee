#include "vt/unicode.h"

#include <utf8proc.h>

#include <array>

namespace vt {
namespace {

// One byte per code point of the first two planes (where emoji live): width
// in bits 0-1, pictographic in bit 2.
// Filled once from utf8proc so the hot path avoids its two-level lookup.
struct BmpTable {
  std::array<uint8_t, 0x20000> v{};
  BmpTable() {
    for (uint32_t cp = 0; cp < 0x20000; ++cp) v[cp] = compute(cp);
  }
  static uint8_t compute(char32_t cp) {
    int w = 0;
    if (cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0)) w = utf8proc_charwidth(int32_t(cp));
    if (w < 0) w = 0;
    if (w > 2) w = 2;
    const auto* p = utf8proc_get_property(int32_t(cp));
    bool pict = p->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
                p->boundclass == UTF8PROC_BOUNDCLASS_E_ZWG;
    return uint8_t(w | (pict ? 4 : 0));
  }
};

const BmpTable kBmp;

}  // namespace

const uint8_t* const detail::bmp_properties = kBmp.v.data();

int detail::astral_width(char32_t cp) {
  if (cp > 0x10FFFF) return 0;
  int w = utf8proc_charwidth(int32_t(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

bool is_pictographic(char32_t cp) {
  if (cp < 0x20000) return detail::bmp_properties[cp] & 4;
  if (cp > 0x10FFFF) return false;
  const auto* p = utf8proc_get_property(int32_t(cp));
  return p->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
         p->boundclass == UTF8PROC_BOUNDCLASS_E_ZWG;
}

bool GraphemeBreaker::breaks_before(char32_t cp) {
  bool result = true;
  if (prev_ != 0) result = utf8proc_grapheme_break_stateful(int32_t(prev_), int32_t(cp), &state_);
  prev_ = cp;
  return result;
}

}  // namespace vt
