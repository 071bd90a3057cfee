/*
 * Computes a burst of confetti in closed form: random launch values are fixed once, and each frame
 * is worked out from the elapsed time alone. The same seed and geometry therefore give the same
 * burst, and frames can be asked for in any order.
 */
#include "confetti/confetti.h"

#include <algorithm>
#include <cmath>

namespace toast::confetti {
namespace {

constexpr std::uint32_t kColours[8] = {0xFF4CABFD, 0xFFF5AE39, 0xFFEA3C3F, 0xFF34C759,
                                       0xFFAF52DE, 0xFFFFD60A, 0xFFFF6FAE, 0xFFFAFAFA};

struct Random {
  std::uint64_t s;
  double next() {
    s ^= s >> 12;
    // A zero state would stay zero for ever, which is why make sets the lowest bit. The top 53
    // bits scaled by 2^-53 give a value from 0 up to but not including 1.
    s ^= s << 25;
    s ^= s >> 27;
    return double((s * 0x2545F4914F6CDD1Dull) >> 11) * 0x1p-53;
  }
};

}  // namespace

Burst Burst::make(const layout::Rect& origin, const layout::Rect& area, std::uint64_t seed, double scale) {
  const double aw = double(area.right) - area.left, ah = double(area.bottom) - area.top;
  // Speeds and gravity scale with the area's diagonal: 300 by 400 gives D = 500, launch speeds
  // from 225 to 675 and gravity 200. The floor of 1 covers an empty area.
  const double D = std::max(std::sqrt(aw * aw + ah * ah), 1.0);
  const double ox = (double(origin.left) + origin.right) / 2 - area.left;
  const double oy = (double(origin.top) + origin.bottom) / 2 - area.top;
  const double ow = double(origin.right) - origin.left, oh = double(origin.bottom) - origin.top;
  const double a0 = std::atan2(ah / 2 - oy, aw / 2 - ox);
  // Aims at the area's centre, then tilts by 0.35 radians towards the top, whichever side the
  // burst starts on.
  const double base = a0 - 0.35 * (std::cos(a0) >= 0 ? 1 : -1);
  Random r{(seed * 0x9E3779B97F4A7C15ull) | 1};
  Burst b;
  b.seeds.reserve(150);
  for (int i = 0; i < 150; ++i) {
    double u[10];
    for (double& x : u) x = r.next();
    Seed s;
    const double a = base + 2.4 * u[0] - 1.2, v = D * (0.45 + 0.9 * u[1]);
    s.w = scale * (4 + 3 * u[2]);
    s.colour = kColours[i % 8];
    s.vx = v * std::cos(a);
    s.vy = v * std::sin(a);
    s.x0 = ox + ow * (0.9 * u[3] - 0.45);
    s.y0 = oy + oh * (0.8 * u[4] - 0.4);
    s.rot0 = 2 * M_PI * u[5];
    s.spin = 18 * u[6] - 9;
    s.phase = 2 * M_PI * u[7];
    s.freq = 6 + 10 * u[8];
    s.h = s.w * (0.35 + 0.25 * u[9]);
    b.seeds.push_back(s);
  }
  b.gravity = 0.4 * D;
  return b;
}

std::vector<Piece> Burst::at(double t) const {
  constexpr double k = 1.6;
  // Drag makes p level off at 1/k = 0.625, so a piece drifts sideways by at most 0.625 of its
  // launch speed, while its fall settles at gravity / k.
  const double e = std::exp(-k * t), p = (1 - e) / k;
  // Opaque until 0.45 s before kLife, then fading evenly to 0.
  const double alpha = std::min((kLife - t) / 0.45, 1.0);
  std::vector<Piece> out;
  out.reserve(seeds.size());
  for (const Seed& s : seeds) {
    out.push_back({s.x0 + s.vx * p, s.y0 + (s.vy - gravity / k) * p + (gravity / k) * t,
                   s.w * std::max(std::abs(std::cos(s.freq * t + s.phase)), 0.15), s.h, s.rot0 + s.spin * t,
                   alpha, s.colour});
  }
  return out;
}

}  // namespace toast::confetti
