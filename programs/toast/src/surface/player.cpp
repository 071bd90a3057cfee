#include "surface/player.h"

#include <pulse/simple.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread.h"

namespace toast::surface {
namespace {

// Whether a sound server can be reached without starting one.
bool server_present() {
  if (const char* s = std::getenv("PULSE_SERVER"); s && *s) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run) return false;
  struct stat st;
  return ::stat((std::string(run) + "/pulse/native").c_str(), &st) == 0;
}

struct Playing {
  std::atomic<bool> stop{false};
};

std::mutex g_mu;
std::deque<std::shared_ptr<Playing>> g_playing;

}  // namespace

void play(sound::Bytes wav) {
  if (!wav || !server_present()) return;
  auto pcm = sound::pcm_data(*wav);
  if (!pcm) return;
  auto me = std::make_shared<Playing>();
  {
    std::lock_guard lock(g_mu);
    std::erase_if(g_playing, [](const auto& p) { return p.use_count() == 1; });
    if (g_playing.size() >= 8) {
      g_playing.front()->stop = true;
      g_playing.pop_front();
    }
    g_playing.push_back(me);
  }
  const std::uint16_t channels = (*wav)[22] | ((*wav)[23] << 8);
  try {
    base::spawn_named("toast-sound", [wav, pcm = *pcm, channels, me] {
      pa_sample_spec format{PA_SAMPLE_S16LE, 44100, static_cast<std::uint8_t>(std::clamp<int>(channels, 1, 2))};
      int err = 0;
      pa_simple* s = pa_simple_new(nullptr, "tostary", PA_STREAM_PLAYBACK, nullptr, "card", &format, nullptr,
                                   nullptr, &err);
      if (!s) return;
      const std::uint8_t* data = wav->data() + pcm.first;
      for (std::size_t at = 0; at < pcm.second && !me->stop;) {
        const std::size_t n = std::min<std::size_t>(4096, pcm.second - at);
        if (pa_simple_write(s, data + at, n, &err) < 0) break;
        at += n;
      }
      if (!me->stop) pa_simple_drain(s, &err);
      pa_simple_free(s);
    }).detach();
  } catch (...) {
    // No thread, no sound.
  }
}

}  // namespace toast::surface
