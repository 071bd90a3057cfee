/*
 * Supplies the two built-in palettes and completes partly filled ones. resolved() takes missing
 * base colours and accents from the dark palette, then computes the rest with mix() and
 * contrast(). Its steps depend on each other, so a colour must be filled before another is derived
 * from it.
 */
#include "config/palette.h"

#include <algorithm>
#include <cmath>

namespace toast::config {

Palette Palette::light() {
  Palette p;
  p.background = 0xFFFFFFFF;
  p.foreground = 0xFF0F172A;
  p.muted = 0xFF64748B;
  p.border = 0xFFCBD5E1;
  p.accent = {0xFF2563EB, 0xFF15803D, 0xFFC2620A, 0xFFEF4444};
  return p;
}

Palette Palette::dark() {
  Palette p;
  p.background = 0xFF111213;
  p.foreground = 0xFFFAFAFA;
  p.muted = 0xFF9EA1A7;
  p.border = 0xFF2C2E31;
  p.accent = {0xFF4CABFD, 0xFF54C57A, 0xFFF5AE39, 0xFFEA3C3F};
  p.mark = 0xFF5C5F66;
  p.hover_fill = 0xFF26292E;
  p.secondary_fill = 0xFF202225;
  p.primary_fill = 0xFF4CABFD;
  p.primary_hover = 0xFF6FBCFF;
  p.primary_text = 0xFF060A13;
  p.tint = 0xFF111213;
  return p;
}

bool Palette::all_unset() const { return *this == Palette{}; }

// Needed after changing a base colour of a palette with derived colours set, such as dark():
// resolved() only fills unset ones and would keep the old values.
void Palette::clear_derived() {
  mark = hover_fill = secondary_fill = primary_fill = primary_hover = primary_text = tint = 0;
}

namespace {
// Alpha is the top byte, so 0x00FFFFFF counts as unset whatever its other channels hold.
bool unset(Colour c) { return c < 0x01000000u; }
}  // namespace

Palette Palette::resolved() const {
  // An empty palette gets dark() whole, with its tuned derived colours; going on would compute
  // those instead.
  if (all_unset()) return dark();
  const Palette d = dark();
  Palette p = *this;
  auto fill = [](Colour& c, Colour from) {
    if (unset(c)) c = from;
  };
  fill(p.background, d.background);
  fill(p.foreground, d.foreground);
  fill(p.muted, d.muted);
  fill(p.border, d.border);
  fill(p.accent.info, d.accent.info);
  fill(p.accent.success, d.accent.success);
  fill(p.accent.warn, d.accent.warn);
  fill(p.accent.error, d.accent.error);
  fill(p.mark, mix(p.muted, p.background, 0.4));
  fill(p.hover_fill, mix(p.background, p.foreground, 0.08));
  fill(p.secondary_fill, mix(p.background, p.foreground, 0.05));
  fill(p.primary_fill, p.accent.info);
  fill(p.primary_hover, mix(p.primary_fill, p.foreground, 0.15));
  // Takes whichever of foreground and background stands out more on the button fill; a tie goes to
  // the background.
  fill(p.primary_text, contrast(p.foreground, p.primary_fill) > contrast(p.background, p.primary_fill)
                           ? p.foreground
                           : p.background);
  fill(p.tint, p.background);
  return p;
}

Colour mix(Colour a, Colour b, double t) {
  Colour out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    double x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    // For example 0x64 moved 0.4 towards 0xFF is 100 + 155 * 0.4 = 162, or 0xA2. The clamp keeps a
    // t outside 0 to 1 from spilling into the next channel.
    double v = std::clamp(std::round(x + (y - x) * t), 0.0, 255.0);
    out |= static_cast<Colour>(v) << shift;
  }
  return out;
}

namespace {
double luminance(Colour c) {
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin((c >> 16) & 0xFF) + 0.7152 * lin((c >> 8) & 0xFF) + 0.0722 * lin(c & 0xFF);
}
}  // namespace

double contrast(Colour a, Colour b) {
  double la = luminance(a), lb = luminance(b);
  // Dividing the lighter by the darker makes the argument order irrelevant. White on black gives
  // 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace toast::config
