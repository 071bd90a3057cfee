#pragma once
// A burst of 150 paper pieces with fully determined starting values, whose
// positions at any time follow a closed formula.
#include <cstdint>
#include <vector>

#include "layout/layout.h"

namespace toast::confetti {

struct Seed {
  double x0, y0, vx, vy, rot0, spin, phase, freq, w, h;
  std::uint32_t colour;
};

struct Piece {
  double x, y, w, h, rot, alpha;
  std::uint32_t colour;
};

inline constexpr double kLife = 1.5;  // seconds a burst is shown

struct Burst {
  std::vector<Seed> seeds;
  double gravity = 0;

  // `origin` (the card) and `area` (its screen) in global coordinates; the
  // pieces are in coordinates of `area`.
  static Burst make(const layout::Rect& origin, const layout::Rect& area, std::uint64_t seed, double scale);
  std::vector<Piece> at(double t) const;
};

}  // namespace toast::confetti
