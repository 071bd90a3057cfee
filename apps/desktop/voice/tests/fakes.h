#pragma once
// A recogniser that answers a fixed text and records what it was given, and
// an event function that keeps every event.
#include <mutex>
#include <vector>

#include "voice/cutter.h"

namespace voice_test {

struct FakeSpeech final : voice::speech::Transcriber {
  std::string answer = "words";
  std::vector<std::pair<std::size_t, voice::speech::Pass>> passes;
  std::string transcribe(std::span<const float> samples, voice::speech::Pass pass) override {
    passes.emplace_back(samples.size(), pass);
    return answer;
  }
};

struct Recorder {
  std::mutex mu;
  std::vector<voice::Event> events;
  voice::EventFn fn() {
    return std::make_shared<const std::function<void(voice::Event)>>([this](voice::Event e) {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    });
  }
  template <class T>
  std::vector<T> all() {
    std::lock_guard lock(mu);
    std::vector<T> out;
    for (auto& e : events)
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
};

inline std::vector<float> tone(std::size_t n, float amplitude) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = (i % 2 ? amplitude : -amplitude);
  return v;
}

}  // namespace voice_test
