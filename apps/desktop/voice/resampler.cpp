/*
 * Resamples a whole block by pushing its samples singly; sum, count and pos carry over between
 * calls.
 */
#include "voice/resampler.h"

namespace voice::engine {

std::vector<float> Resampler::feed(std::span<const float> samples) {
  std::vector<float> out;
  // One more than the quotient, because pos left from the last call can bring one extra output.
  out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size()) / step) + 1);
  for (float x : samples) push(x, out);
  return out;
}

}  // namespace voice::engine
