#include "surface/player.h"

#include <pulse/pulseaudio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/thread.h"

namespace toast::surface {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a sound server can be reached without starting one.
bool server_present() {
  if (const char* s = std::getenv("PULSE_SERVER"); s && *s) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run) return false;
  struct stat st;
  return ::stat((std::string(run) + "/pulse/native").c_str(), &st) == 0;
}

constexpr std::size_t kMostPlaying = 8;
// Sounds that wait for the server to answer; a burst of cards starts each
// of its sounds in turn once it does, a ninth stopping the oldest.
constexpr std::size_t kMostWaiting = 64;
// A server that does not take a connection, or does not play a sound out,
// within this much (beyond the sound's own length) is given up on.
constexpr auto kPatience = std::chrono::seconds(2);
// The stream holds about 50 ms ahead of what is heard, so a stop takes
// effect that soon, not at the end of what was already written.
constexpr pa_usec_t kAhead = 50000;

// One sound on its way out: its samples, how far they are written, its stream.
struct Sound {
  sound::Bytes wav;
  std::size_t at = 0, end = 0;
  pa_sample_spec format{};
  pa_stream* stream = nullptr;
  Clock::time_point deadline{};
  bool done = false;
};

// The one thread that plays: it owns a PulseAudio main loop, at most one
// connection and at most eight streams, whatever the server does. Sounds
// come to it through a bounded queue; a sound that finds the queue full
// pushes out the oldest waiting one, as a ninth playing sound stops the
// oldest that plays.
class Player {
 public:
  static Player& shared() {
    static Player* p = new Player();  // lives as long as the process
    return *p;
  }

  void add(sound::Bytes wav, std::size_t offset, std::size_t length, std::uint8_t channels) {
    auto s = std::make_unique<Sound>();
    s->wav = std::move(wav);
    s->at = offset;
    s->end = offset + length;
    s->format = {PA_SAMPLE_S16LE, 44100, channels};
    std::lock_guard lock(mu_);
    if (waiting_.size() >= kMostWaiting) waiting_.pop_front();
    waiting_.push_back(std::move(s));
    if (!started_) {
      started_ = true;
      try {
        base::spawn_named("toast-sound", [this] { run(); }).detach();
      } catch (...) {
        started_ = false;  // no thread, no sound
        waiting_.clear();
      }
    } else if (loop_) {
      pa_mainloop_wakeup(loop_);
    }
  }

 private:
  Player() = default;

  void run() {
    pa_mainloop* loop = pa_mainloop_new();
    {
      std::lock_guard lock(mu_);
      loop_ = loop;
    }
    for (;;) {
      {
        std::lock_guard lock(mu_);
        while (!waiting_.empty()) {
          pending_.push_back(std::move(waiting_.front()));
          waiting_.pop_front();
        }
        while (pending_.size() > kMostWaiting) pending_.pop_front();
      }
      step(loop);
      pa_mainloop_prepare(loop, timeout_us());
      pa_mainloop_poll(loop);
      pa_mainloop_dispatch(loop);
    }
  }

  // The connection, the streams and the waiting sounds brought up to date.
  void step(pa_mainloop* loop) {
    const auto now = Clock::now();
    // Sounds that played out, failed or overran are stopped; a stopped one
    // counts until the server has let its stream go.
    for (auto it = playing_.begin(); it != playing_.end();) {
      if (!(*it)->done && now < (*it)->deadline) {
        ++it;
        continue;
      }
      stop(std::move(*it), now);
      it = playing_.erase(it);
    }
    std::erase_if(stopping_, [&](const std::unique_ptr<Sound>& s) {
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(s->stream)) && now < s->deadline) return false;
      close(*s);
      return true;
    });
    if (context_) {
      const auto state = pa_context_get_state(context_);
      const bool failed = !PA_CONTEXT_IS_GOOD(state);
      const bool late = state != PA_CONTEXT_READY && now >= connect_deadline_;
      const bool idle =
          state == PA_CONTEXT_READY && playing_.empty() && stopping_.empty() && pending_.empty();
      if (failed || late || idle) {
        // Given up on, or nothing more to play: what waits for this server goes.
        if (failed || late) pending_.clear();
        for (auto* list : {&playing_, &stopping_}) {
          for (auto& s : *list) close(*s);
          list->clear();
        }
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
      }
    }
    if (!context_ && !pending_.empty()) {
      context_ = pa_context_new(pa_mainloop_get_api(loop), "tostary");
      if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (context_) pa_context_unref(context_);
        context_ = nullptr;
        pending_.clear();
        return;
      }
      connect_deadline_ = now + kPatience;
      return;
    }
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    while (!pending_.empty()) {
      if (playing_.size() + stopping_.size() >= kMostPlaying) {
        // A ninth stops the oldest (once the server has made its stream),
        // and starts once the server has let it go.
        if (!playing_.empty() &&
            pa_stream_get_state(playing_.front()->stream) != PA_STREAM_CREATING) {
          stop(std::move(playing_.front()), now);
          playing_.pop_front();
        }
        return;
      }
      auto s = std::move(pending_.front());
      pending_.pop_front();
      if (start(*s, now)) playing_.push_back(std::move(s));
    }
  }

  bool start(Sound& s, Clock::time_point now) {
    const pa_buffer_attr buffer{static_cast<std::uint32_t>(-1),
                                static_cast<std::uint32_t>(pa_usec_to_bytes(kAhead, &s.format)),
                                static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                static_cast<std::uint32_t>(-1)};
    s.stream = pa_stream_new(context_, "card", &s.format, nullptr);
    if (!s.stream) return false;
    pa_stream_set_state_callback(
        s.stream,
        [](pa_stream* stream, void* data) {
          if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            static_cast<Sound*>(data)->done = true;
        },
        &s);
    pa_stream_set_write_callback(
        s.stream,
        [](pa_stream* stream, std::size_t room, void* data) {
          auto* s = static_cast<Sound*>(data);
          const std::size_t n = std::min(room, s->end - s->at);
          if (n > 0 &&
              pa_stream_write(stream, s->wav->data() + s->at, n, nullptr, 0, PA_SEEK_RELATIVE) == 0)
            s->at += n;
          if (s->at < s->end) return;
          pa_stream_set_write_callback(stream, nullptr, nullptr);
          if (pa_operation* o = pa_stream_drain(
                  stream,
                  [](pa_stream*, int, void* data) { static_cast<Sound*>(data)->done = true; }, s))
            pa_operation_unref(o);
        },
        &s);
    if (pa_stream_connect_playback(s.stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr,
                                   nullptr) < 0) {
      close(s);
      return false;
    }
    const double seconds = double(s.end - s.at) / double(pa_bytes_per_second(&s.format));
    s.deadline =
        now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
        kPatience;
    return true;
  }

  void stop(std::unique_ptr<Sound> s, Clock::time_point now) {
    pa_stream_set_write_callback(s->stream, nullptr, nullptr);
    // Wakes the loop once the server has let the stream go.
    pa_stream_set_state_callback(
        s->stream, [](pa_stream*, void*) {}, nullptr);
    if (pa_stream_disconnect(s->stream) < 0) return close(*s);
    s->deadline = now + kPatience;
    stopping_.push_back(std::move(s));
  }

  static void close(Sound& s) {
    if (!s.stream) return;
    pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    pa_stream_set_write_callback(s.stream, nullptr, nullptr);
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
  }

  // Until the nearest deadline; without one, until woken.
  int timeout_us() const {
    std::optional<Clock::time_point> next;
    if (context_ && pa_context_get_state(context_) != PA_CONTEXT_READY) next = connect_deadline_;
    for (const auto* list : {&playing_, &stopping_})
      for (const auto& s : *list) next = next ? std::min(*next, s->deadline) : s->deadline;
    if (!next) return -1;
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(us, 0, 10'000'000));
  }

  std::mutex mu_;  // guards the three below
  std::deque<std::unique_ptr<Sound>> waiting_;
  bool started_ = false;
  pa_mainloop* loop_ = nullptr;
  // The player thread's own.
  std::deque<std::unique_ptr<Sound>> pending_, playing_, stopping_;
  pa_context* context_ = nullptr;
  Clock::time_point connect_deadline_{};
};

}  // namespace

void play(sound::Bytes wav) {
  if (!wav || !server_present()) return;
  auto pcm = sound::pcm_data(*wav);
  if (!pcm) return;
  const std::uint16_t channels = (*wav)[22] | ((*wav)[23] << 8);
  Player::shared().add(std::move(wav), pcm->first, pcm->second,
                       static_cast<std::uint8_t>(std::clamp<int>(channels, 1, 2)));
}

}  // namespace toast::surface
