#include "surface/player.h"

#include <pulse/simple.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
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

// One sound: asked to stop when a ninth starts, and done once its stream
// is closed. A sound that makes way waits for that, so no more than eight
// streams are ever open at once.
struct Playing {
  std::atomic<bool> stop{false};
  std::promise<void> ended;
  std::shared_future<void> done = ended.get_future().share();
};

std::mutex g_mu;
std::deque<std::shared_ptr<Playing>> g_playing;

// The stream holds about 50 ms ahead of what is heard, so a stop takes
// effect that soon, not at the end of what was already written.
void stream(const std::uint8_t* data, std::size_t size, std::uint8_t channels, const Playing& me) {
  pa_sample_spec format{PA_SAMPLE_S16LE, 44100, channels};
  const auto ahead = static_cast<std::uint32_t>(pa_usec_to_bytes(50000, &format));
  pa_buffer_attr buffer{static_cast<std::uint32_t>(-1), ahead, static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, "tostary", PA_STREAM_PLAYBACK, nullptr, "card", &format,
                               nullptr, &buffer, &err);
  if (!s) return;
  for (std::size_t at = 0; at < size && !me.stop;) {
    const std::size_t n = std::min<std::size_t>(2048, size - at);
    if (pa_simple_write(s, data + at, n, &err) < 0) break;
    at += n;
  }
  if (me.stop)
    pa_simple_flush(s, &err);
  else
    pa_simple_drain(s, &err);
  pa_simple_free(s);
}

}  // namespace

void play(sound::Bytes wav) {
  if (!wav || !server_present()) return;
  auto pcm = sound::pcm_data(*wav);
  if (!pcm) return;
  auto me = std::make_shared<Playing>();
  std::shared_future<void> after;
  {
    std::lock_guard lock(g_mu);
    std::erase_if(g_playing, [](const auto& p) {
      return p->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (g_playing.size() >= 8) {
      g_playing.front()->stop = true;
      after = g_playing.front()->done;
      g_playing.pop_front();
    }
    g_playing.push_back(me);
  }
  const std::uint16_t channels = (*wav)[22] | ((*wav)[23] << 8);
  try {
    base::spawn_named("toast-sound", [wav, pcm = *pcm, channels, me, after] {
      if (after.valid()) after.wait();
      stream(wav->data() + pcm.first, pcm.second,
             static_cast<std::uint8_t>(std::clamp<int>(channels, 1, 2)), *me);
      me->ended.set_value();
    }).detach();
  } catch (...) {
    // No thread, no sound.
    me->ended.set_value();
  }
}

}  // namespace toast::surface
