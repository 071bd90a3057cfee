/*
 * Runs each voice session on a thread of its own. start_from spawns the thread and waits on a
 * promise until run has opened the model and, for a microphone, the capture; one of three loops
 * then works until stop is set or the capture fails. A loop drains new samples, cuts them into
 * utterances, has the transcriber turn these into text and reports through the event callback.
 * Pushed audio reaches its loop through the ring in Fed, microphone audio through a Queue. The
 * caller steers a running loop through the shared atomics in Flags, which are read again on each
 * pass.
 */
#include "voice/engine.h"

#include <algorithm>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "base/thread.h"
#include "platform/audio/host.h"
#include "voice/capture.h"
#include "voice/cutter.h"
#include "voice/speech.h"

namespace voice::engine {
namespace {

using namespace std::chrono_literals;
using Clock = base::Clock;
constexpr auto kPartialEvery = 700ms;
constexpr auto kIdle = 30ms;
constexpr auto kTailPoll = 10ms;
constexpr auto kEchoSettle = 140ms;
constexpr auto kLevelEvery = 66ms;

using StartResult = std::optional<StartError>;  // none is success

// The partial pass of every loop: at most one per 700 ms, once the utterance
// holds 300 ms of speech, and never the same text twice in a row.
struct Partials {
  bool on;
  // Held by reference, so the clock must outlive the loop that owns this.
  const Clock& clock;
  Clock::Monotonic deadline;
  Partials(bool on, const Clock& clock) : on(on), clock(clock), deadline(clock.monotonic() + kPartialEvery) {}

  // A true answer also moves the deadline on, so the caller must act on it at once. The next
  // deadline counts from now, not from the old one: after a recognition pass of 2 s one partial is
  // due, not a burst of missed ones.
  bool due() {
    const auto now = clock.monotonic();
    if (now < deadline) return false;
    deadline = now + kPartialEvery;
    return true;
  }
  void pass(std::span<const float> utterance, std::uint64_t voiced, std::string& last, speech::Transcriber& sp,
            const EventFn& events) {
    if (!on || voiced < kSpeech) return;
    auto text = sp.transcribe(utterance, speech::Pass::Partial);
    if (text.empty() || text == last) return;
    last = text;
    send(events, event::Partial{std::move(text)});
  }
};

// Blocks are kBlock samples long except perhaps the last: 2.5 × kBlock samples give two full
// blocks and one of half the size. Empty input makes no call.
template <class F>
void blocks_of(std::span<const float> samples, F&& each) {
  for (std::size_t at = 0; at < samples.size(); at += kBlock)
    each(samples.subspan(at, std::min(kBlock, samples.size() - at)));
}

void fed_loop(Fed& fed, const Options& options, const Flags& flags, speech::Transcriber& sp,
              const EventFn& events, const Clock& clock) {
  Cutter cutter;
  cutter.clock = &clock;
  std::vector<float> work;
  work.reserve(16000);
  Partials partials(options.partials, clock);
  for (;;) {
    // Read before the ring is drained, so that samples published before stop was set still take
    // part in this last pass.
    const bool stop = flags.stop->load();
    // exchange takes the count and clears it in one step; a separate load and store could lose a
    // push counted in between.
    const std::uint64_t busy = fed.busy.exchange(0);
    // Pairs with the release store in push: each slot below this index is already filled.
    const std::uint64_t write = fed.write.load(std::memory_order_acquire);
    for (std::uint64_t i = fed.read.load(std::memory_order_relaxed); i < write; ++i)
      work.push_back(fed.ring[i % kRing]);
    // Stored only after the copy. An earlier store would let push overwrite slots that are still
    // being read.
    fed.read.store(write, std::memory_order_release);
    const std::uint64_t overflow = fed.overflow.exchange(0);
    // busy counts samples at the input rate, overflow at 16 kHz, so only busy is converted: 480
    // samples missed at 48000 Hz become 160.
    const std::uint64_t gap = busy * 16000 / fed.rate;
    // Whoever cancels wants no more text: what is in hand is dropped.
    if (stop && flags.cancel->load()) {
      send(events, event::Ended{});
      return;
    }

    if (flags.hearing->load()) {
      cutter.tail_deadline.reset();
      // The gap goes in before the drained samples and the overflow after them, because a full
      // ring loses the newest samples. Where exactly a loss fell within the drain is not recorded.
      cutter.fill(gap, sp, events);
      blocks_of(work, [&](std::span<const float> b) {
        const auto m = measure(b, cutter.floor);
        cutter.hear(b, m.voiced, sp, events);
      });
      cutter.fill(overflow, sp, events);
    } else {
      cutter.hard_stop = flags.paused->load();
      cutter.deaf(gap, work, sp, events);
      if (overflow) cutter.deaf(overflow, {}, sp, events);
    }
    // clear keeps the capacity, so later passes rarely allocate.
    work.clear();

    if (stop) {
      // Stopping transcribes the utterance in progress.
      cutter.flush(sp, events);
      // run returns straight after this loop, so Ended has to be sent here.
      send(events, event::Ended{});
      return;
    }
    if (partials.due()) partials.pass(cutter.buf, cutter.voiced, cutter.last_partial, sp, events);
    std::this_thread::sleep_for(kIdle);
  }
}

// Whether the capture failed; its error is then sent, which ends the session.
bool capture_failed(ErrorSlot& slot, const EventFn& events) {
  auto message = slot.take();
  if (!message) return false;
  send(events, event::Error{StartError{std::move(*message), StartError::Kind::NoMic}});
  return true;
}

// The recording of a dictation session.
struct Recording {
  std::vector<float> samples;
  // Unvoiced stretches between words leave both counts once speech resumes: equal blocks that are
  // voiced, unvoiced, voiced give two blocks of voiced, no silence and three blocks of samples.
  std::uint64_t voiced = 0;
  // Length of the unvoiced run at the end of samples.
  std::uint64_t silence = 0;
  float floor = kFirstFloor;
  std::string last_partial;

  void append(std::span<const float> s) {
    blocks_of(s, [&](std::span<const float> b) {
      const auto m = measure(b, floor);
      samples.insert(samples.end(), b.begin(), b.end());
      if (m.voiced) {
        voiced += b.size();
        silence = 0;
      } else {
        silence += b.size();
      }
    });
  }
  void reset() {
    // Swapping with an empty vector gives the memory back, which clear would not do. floor is left
    // as it is for the next utterance.
    std::vector<float>().swap(samples);
    voiced = silence = 0;
    last_partial.clear();
  }
};

// Holds one utterance in rec and sends a Final for it after a long enough pause, at the length
// limit or on stop. While too little speech has been heard, the recording is trimmed to a short
// lead-in.
void dictation_loop(Queue& queue, ErrorSlot& slot, const Options& options, const Flags& flags,
                    speech::Transcriber& sp, const EventFn& events, const Clock& clock) {
  Recording rec;
  Partials partials(options.partials, clock);
  for (;;) {
    const bool stop = flags.stop->load();
    // Comes before any recognition: a failed capture ends the session without a Final for what was
    // recorded.
    if (capture_failed(slot, events)) return;
    // Holds back the last take, so that it also picks up what reaches the queue in these 140 ms.
    // Cancelling skips the wait, as the audio is dropped anyway.
    if (stop && options.echo && !flags.cancel->load()) std::this_thread::sleep_for(kEchoSettle);
    rec.append(queue.take());

    if (stop) {
      if (flags.cancel->load()) return;
      const auto deadline = clock.monotonic() + kTailTime;
      // Keeps recording briefly after stop so that a last word is not cut off. Silence already
      // heard counts against the tail, and the test on kTailMost keeps the unsigned subtraction
      // from wrapping.
      if (rec.voiced > 0 && rec.silence < kTailMost) {
        std::uint64_t budget = kTailMost - rec.silence;
        while (clock.monotonic() < deadline) {
          std::this_thread::sleep_for(kTailPoll);
          auto more = queue.take();
          // The last batch is cut to what is left of the budget, so budget cannot go below zero
          // and first(n) stays within more.
          const auto n = std::min<std::uint64_t>(more.size(), budget);
          rec.append(std::span(more).first(n));
          budget -= n;
          if (budget == 0) break;
        }
      }
      if (rec.voiced >= kSpeech) send(events, event::Final{sp.transcribe(rec.samples, speech::Pass::Final)});
      return;
    }
    if (rec.voiced >= kSpeech && (rec.silence >= kPause || rec.samples.size() >= kLongest)) {
      send(events, event::Final{sp.transcribe(rec.samples, speech::Pass::Final)});
      rec.reset();
      // The new utterance gets a full interval before its first partial.
      partials.deadline = clock.monotonic() + kPartialEvery;
      // Skips the sleep, so that audio queued during recognition is taken at once.
      continue;
    }
    if (partials.due()) {
      if (rec.voiced >= kSpeech) {
        partials.pass(rec.samples, rec.voiced, rec.last_partial, sp, events);
      } else {
        // A sound shorter than kSpeech followed by a full pause is written off as noise, so that
        // stray clicks do not add up to an utterance.
        if (rec.silence >= kPause) rec.voiced = 0;
        // Without speech only the newest kSpeech samples stay, as a lead-in that keeps the first
        // word whole and the recording small. Nothing kept counts as voiced, so silence equals its
        // length.
        if (rec.voiced == 0 && rec.samples.size() > kSpeech) {
          rec.samples.erase(rec.samples.begin(), rec.samples.end() - static_cast<std::ptrdiff_t>(kSpeech));
          rec.silence = kSpeech;
        }
      }
      continue;
    }
    std::this_thread::sleep_for(kIdle);
  }
}

// Like fed_loop, but fed from the microphone queue and with hard_stop set throughout. The caller
// sends Ended once this returns.
void mic_lines_loop(Queue& queue, ErrorSlot& slot, const Options& options, const Flags& flags,
                    speech::Transcriber& sp, const EventFn& events, const Clock& clock) {
  Cutter cutter;
  cutter.clock = &clock;
  cutter.hard_stop = true;
  Partials partials(options.partials, clock);
  for (;;) {
    const bool stop = flags.stop->load();
    if (capture_failed(slot, events)) return;
    auto samples = queue.take();
    if (flags.hearing->load()) {
      cutter.tail_deadline.reset();
      blocks_of(samples, [&](std::span<const float> b) {
        const auto m = measure(b, cutter.floor);
        cutter.hear(b, m.voiced, sp, events);
      });
    } else {
      cutter.deaf(0, samples, sp, events);
    }
    if (stop) {
      if (flags.cancel->load()) return;
      if (!cutter.buf.empty()) {
        // A tail already under way keeps its deadline and budget. A new one gets no budget when
        // nothing was voiced, so the loop below is skipped and flush follows directly.
        if (!cutter.tail_deadline) {
          cutter.tail_budget = (cutter.voiced > 0 && cutter.silence <= kTailMost) ? kTailMost - cutter.silence : 0;
          cutter.tail_deadline = clock.monotonic() + kTailTime;
        }
        // The conditions are tested anew each round because deaf works on the same cutter.
        while (cutter.tail_deadline && cutter.tail_budget > 0 && clock.monotonic() < *cutter.tail_deadline) {
          std::this_thread::sleep_for(kTailPoll);
          cutter.deaf(0, queue.take(), sp, events);
        }
      }
      cutter.flush(sp, events);
      return;
    }
    if (partials.due()) partials.pass(cutter.buf, cutter.voiced, cutter.last_partial, sp, events);
    std::this_thread::sleep_for(kIdle);
  }
}

// Sets started exactly once on each normal path, and only when the model and source are open;
// later failures travel as events. The model comes first, so a bad model never opens the
// microphone.
void run(std::filesystem::path model_path, Source source, Options options, Mode mode, EventFn events,
         Flags flags, std::promise<StartResult> started, const Clock& clock) {
  auto sp = speech::Speech::open(model_path, mode, options.language, speech::threads(options.threads));
  if (!sp) {
    started.set_value(sp.error());
    return;
  }
  auto queue = std::make_shared<Queue>();
  auto slot = std::make_shared<ErrorSlot>();
  auto peak = std::make_shared<Peak>();

  if (auto* feed = std::get_if<Feed>(&source)) {
    started.set_value(std::nullopt);
    fed_loop(*feed->fed, options, flags, *sp, events, clock);
    return;
  }

  std::optional<echo::Beside> beside;
  if (options.echo) beside = echo::Beside::open();
  auto audio = open_mic(std::get<Mic>(source).device, std::move(beside), queue, slot, peak);
  if (!audio) {
    started.set_value(audio.error());
    return;
  }
  started.set_value(std::nullopt);

  auto level_stop = std::make_shared<std::atomic<bool>>(false);
  std::thread level;
  try {
    level = base::spawn_named("ombrel-voice-level", [level_stop, events, peak] {
      for (;;) {
        std::this_thread::sleep_for(kLevelEvery);
        // Tested after the sleep, so join may wait for one level period.
        if (level_stop->load()) return;
        send(events, event::Level{std::clamp(peak->take(), 0.0f, 1.0f)});
      }
    });
  } catch (const std::system_error&) {
    // The session goes on without level events.
  }

  if (mode == Mode::Dictation) dictation_loop(*queue, *slot, options, flags, *sp, events, clock);
  else mic_lines_loop(*queue, *slot, options, flags, *sp, events, clock);

  level_stop->store(true);
  // Joined before Ended is sent, so that no Level event can follow it.
  if (level.joinable()) level.join();
  send(events, event::Ended{});
  audio->stream.reset();  // the microphone stops, then the loopback closes
  audio->beside.reset();
}

}  // namespace

// Does nothing once the engine has let go of Fed. The mutex leaves one writer at a time, which is
// why write can be loaded relaxed.
void push(const std::weak_ptr<Fed>& handle, std::span<const float> samples) {
  auto fed = handle.lock();
  if (!fed) return;
  std::unique_lock lock(fed->resampler_mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    fed->busy.fetch_add(samples.size());
    return;
  }
  // Read once per push: slots freed meanwhile are not used, which can only make the ring look
  // fuller than it is.
  const std::uint64_t read = fed->read.load(std::memory_order_acquire);
  std::uint64_t write = fed->write.load(std::memory_order_relaxed);
  std::uint64_t lost = 0;
  auto& r = fed->resampler;
  for (float x : samples) {
    r.sum += x;
    r.count += 1;
    r.pos += 1.0;
    // At 44100 Hz step is 2.75625, so the first four outputs average 3 inputs each and the fifth
    // 2, as the remainder in pos has grown to 0.975.
    if (r.pos >= r.step) {
      r.pos -= r.step;
      const float out = r.sum / static_cast<float>(r.count);
      r.sum = 0.0f;
      r.count = 0;
      if (write - read < kRing) fed->ring[write++ % kRing] = out;
      else ++lost;
    }
  }
  // Publishes the whole push at once, after its slots are filled.
  fed->write.store(write, std::memory_order_release);
  if (lost) fed->overflow.fetch_add(lost);
}

void Session::stop() {
  // The pointer is null in a Session that has been moved from.
  if (flags.stop) flags.stop->store(true);
  if (thread_.joinable()) thread_.join();
}

std::expected<Session, StartError> start_from(const std::filesystem::path& model_path, Source source,
                                              const Options& options, Mode mode, EventFn events,
                                              const Clock& clock) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_path, ec))
    return std::unexpected(StartError{"The speech model is not downloaded yet.", StartError::Kind::NoModel});
  Flags flags;
  std::promise<StartResult> promise;
  auto result = promise.get_future();
  const char* name = std::holds_alternative<Feed>(source) ? "ombrel-voice-call" : "ombrel-voice";
  std::thread thread;
  try {
    // The copied flags share their atomics with the Session returned below. The clock is captured
    // by reference and must outlive the thread.
    thread = base::spawn_named(name, [model_path, source = std::move(source), options, mode, events, flags,
                                      promise = std::make_shared<std::promise<StartResult>>(std::move(promise)),
                                      &clock]() mutable {
      try {
        run(model_path, std::move(source), options, mode, std::move(events), flags, std::move(*promise), clock);
      } catch (...) {
        // The start channel closes without a result; the caller reports it.
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(StartError{e.code().message(), StartError::Kind::Other});
  }
  StartResult outcome;
  try {
    outcome = result.get();
  } catch (const std::future_error&) {
    // run threw before setting a result, which broke the promise. The thread must be joined here,
    // since destroying a joinable std::thread terminates the program.
    thread.join();
    return std::unexpected(StartError{"the speech thread ended", StartError::Kind::Other});
  }
  if (outcome) {
    thread.join();
    return std::unexpected(*outcome);
  }
  return Session(std::move(flags), std::move(thread));
}

std::expected<std::pair<Session, std::weak_ptr<Fed>>, StartError> start_feed(
    const std::filesystem::path& model_path, std::uint32_t rate, const Options& options, EventFn events,
    const Clock& clock) {
  // Below 16 kHz step would be under 1, but push yields at most one output per input.
  if (rate < 16000)
    return std::unexpected(StartError{fmt::format("the feed's sample rate ({} Hz) is under 16 kHz", rate),
                                      StartError::Kind::Other});
  auto fed = std::make_shared<Fed>(rate);
  // Taken before fed is moved away. The caller gets only a weak handle, so it cannot keep the ring
  // alive after the session.
  std::weak_ptr<Fed> weak = fed;
  auto session = start_from(model_path, Feed{std::move(fed)}, options, Mode::Lines, std::move(events), clock);
  if (!session) return std::unexpected(session.error());
  return std::pair{std::move(*session), std::move(weak)};
}

std::vector<std::string> microphones() {
  std::vector<std::string> out;
  auto all = platform::audio::host()->devices();
  if (!all) return out;
  for (auto& d : *all) {
    if (!d->can_capture()) continue;
    auto name = device_name(*d);
    // Devices that share a name are listed once, at the place of the first.
    if (!name || std::find(out.begin(), out.end(), *name) != out.end()) continue;
    out.push_back(std::move(*name));
  }
  return out;
}

MicStatus status() {
  using platform::audio::Permission;
  if (platform::audio::media_type_available()) {
    const auto p = platform::audio::mic_permission();
    // Other permission values, such as one not yet decided, go on to the device check.
    if (p == Permission::Restricted || p == Permission::Denied)
      return {MicStatus::State::Blocked,
              "Allow Ombrel to use the microphone in System Settings > Privacy & Security > Microphone, then try again."};
  }
  if (!platform::audio::host()->default_input()) return {MicStatus::State::Blocked, "No microphone was found."};
  return {MicStatus::State::Ready, ""};
}

}  // namespace voice::engine
