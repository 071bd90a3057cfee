/*
 * Gathers blocks of sound in a buffer until a pause or the length limit ends the utterance, then
 * has it transcribed and sends the text as a line event. The caller measures a block first and
 * passes the verdict to hear; fill stands in for missing samples, and deaf finishes an utterance
 * once listening stops. The running total counts samples that are skipped too, so event times keep
 * to the stream's clock.
 */
#include "voice/cutter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace voice {
namespace speech {

const char* pass_name(Pass pass) {
  switch (pass) {
    case Pass::Partial: return "Partial";
    case Pass::Final: return "Final";
    case Pass::Line: return "Line";
  }
  return "";
}

}  // namespace speech

namespace engine {

float level(std::span<const float> block) {
  if (block.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : block) sum += x * x;
  return std::sqrt(sum / static_cast<float>(block.size()));
}

Measured measure(std::span<const float> block, float& floor) {
  const float f = floor;
  const float lv = level(block);
  const float threshold = std::max(3.0f * f, 0.008f);
  const bool voiced = lv > threshold;
  // The floor falls quickly, rises slowly in quiet and barely moves during speech, so a voice does
  // not lift its own threshold. From 0.002, a level of 0.001 gives 0.0018, while a voiced 0.1
  // gives only 0.002098.
  const float factor = voiced ? 0.001f : (lv < f ? 0.2f : 0.05f);
  floor = std::min(std::max(f + (lv - f) * factor, 0.0005f), 0.05f);
  return {lv, voiced};
}

void send(const EventFn& events, Event event) {
  if (events && *events) (*events)(std::move(event));
}

void Cutter::hear(std::span<const float> block, bool voiced_block, speech::Transcriber& speech,
                  const EventFn& events) {
  buf.insert(buf.end(), block.begin(), block.end());
  total += block.size();
  if (voiced_block) {
    voiced += block.size();
    silence = 0;
    if (voiced >= kSpeech && buf.size() >= kLongest) flush(speech, events);
    return;
  }
  silence += block.size();
  if (voiced >= kSpeech) {
    if (silence >= kPause || buf.size() >= kLongest) flush(speech, events);
  } else if (buf.size() >= kPause) {
    if (silence >= kPause) voiced = 0;  // short voiced bits are forgotten
    if (voiced == 0) {
      // Keep 300 ms of pre-roll before the speech to come.
      buf.erase(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(kSpeech));
      silence = kSpeech;
    }
  }
}

void Cutter::flush(speech::Transcriber& speech, const EventFn& events) {
  if (voiced >= kSpeech) {
    auto text = speech.transcribe(buf, speech::Pass::Line);
    if (!text.empty()) {
      auto ms = [](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : 0) * 1000 / 16000; };
      // The line runs from the buffer's start to its last voiced sample: total 48000, buffer 32000
      // and silence 12800 give 1000 to 2200 ms.
      send(events, event::Line{std::move(text), ms(total, buf.size()), ms(total, silence)});
    }
  }
  // Swapping releases the memory, where clear would keep the capacity of a long utterance.
  std::vector<float>().swap(buf);
  last_partial.clear();
  voiced = 0;
  silence = 0;
}

void Cutter::fill(std::uint64_t n, speech::Transcriber& speech, const EventFn& events) {
  // Flushing comes before the gap is added, or the line's times would shift by its length.
  if (n > kPause - 1) {
    flush(speech, events);
    total += n;
    return;
  }
  static const std::vector<float> zeros(kBlock, 0.0f);
  while (n > 0) {
    const auto len = std::min<std::uint64_t>(n, kBlock);
    hear(std::span(zeros).first(len), false, speech, events);
    n -= len;
  }
}

void Cutter::deaf(std::uint64_t lost, std::span<const float> samples, speech::Transcriber& speech,
                  const EventFn& events) {
  const std::uint64_t n = samples.size();
  if (buf.empty()) {
    total += lost + n;
    return;
  }
  std::uint64_t budget;
  base::Clock::Monotonic deadline;
  if (auto running = std::exchange(tail_deadline, std::nullopt)) {
    budget = tail_budget;
    deadline = *running;
  } else {
    // A fresh tail may only use up what remains of 250 ms of silence: after 1440 silent samples,
    // 2560 are left. Later calls carry on with the saved budget and deadline.
    budget = (voiced > 0 && silence <= kTailMost) ? kTailMost - silence : 0;
    deadline = clock->monotonic() + kTailTime;
  }
  std::uint64_t handed = 0;
  if (lost == 0) {
    const std::uint64_t take = std::min(n, budget);
    budget -= take;
    for (std::uint64_t at = 0; at < take; at += kBlock) {
      auto block = samples.subspan(at, std::min<std::uint64_t>(kBlock, take - at));
      const auto m = measure(block, floor);
      // With a hard stop, new speech ends the utterance before its block is added.
      if (m.voiced && hard_stop) {
        flush(speech, events);
        total += lost + n - handed;
        return;
      }
      hear(block, m.voiced, speech, events);
      handed += block.size();
    }
  }
  if (budget > 0 && lost == 0 && clock->monotonic() < deadline && !buf.empty()) {
    tail_budget = budget;
    tail_deadline = deadline;
    // Samples already handed to hear were counted there, so only the rest is added.
    total += lost + n - handed;
    return;
  }
  flush(speech, events);
  total += lost + n - handed;
}

}  // namespace engine
}  // namespace voice
