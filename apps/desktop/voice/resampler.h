#pragma once
// Brings audio of 16000 Hz or more down to the engine's 16000 Hz by plain
// averaging: each output sample is the mean of the input samples since the
// one before it. Input split into blocks anywhere gives the same output.
#include <cstdint>
#include <span>
#include <vector>

namespace voice::engine {

struct Resampler {
  double step = 1.0;  // input rate ÷ 16000
  double pos = 0.0;
  float sum = 0.0f;
  std::uint32_t count = 0;

  explicit Resampler(double step) : step(step) {}
  static Resampler for_rate(std::uint64_t rate) { return Resampler(static_cast<double>(rate) / 16000.0); }

  // One input sample; appends an output sample to `out` when one is due.
  void push(float x, std::vector<float>& out) {
    sum += x;
    count += 1;
    pos += 1.0;
    if (pos >= step) {
      pos -= step;
      out.push_back(sum / static_cast<float>(count));
      sum = 0.0f;
      count = 0;
    }
  }

  std::vector<float> feed(std::span<const float> samples);
};

}  // namespace voice::engine
