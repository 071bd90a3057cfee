/*
 * Answers the dictation requests of pages. Each command first checks its caller, then either
 * answers on the spot or moves its Reply into a task on the blocking pool, which settles it there.
 * Starting and ending go through start_command and end_command, with a mode or a cancel flag
 * telling the variants apart. The running sessions live in the app's Slot, and the commands here
 * touch them with inner_mu held.
 */
#include "dictate/commands.h"

#include <sodium.h>

#include <exception>
#include <memory>

#include "app/app.h"
#include "bridge/guards.h"
#include "dictate/slot.h"
#include "dictate/status.h"
#include "voice/capture.h"
#include "voice/voice.h"

namespace dictate {

namespace {

// Counted in base64 characters, before decoding: 512000 of them carry at most 384000 bytes, or
// 192000 samples of 16 bits.
constexpr std::size_t kMaxPcm = 512000;

// Runs `work` on the blocking pool and answers what it gives; work that
// throws answers the failure's description.
template <class Work>
void on_blocking(app::App& app, Reply reply, Work work) {
  app.blocking([reply = std::move(reply), work = std::move(work)]() mutable {
    try {
      auto result = work();
      if (!result) return reply.reject(std::move(result.error()));
      // A base::Status has no value to send, so its success reaches the page as null.
      if constexpr (std::is_void_v<typename decltype(result)::value_type>)
        reply.resolve(nullptr);
      else
        reply.resolve(nlohmann::json(std::move(*result)));
    } catch (const std::exception& e) {
      reply.reject(std::string("The dictation work failed: ") + e.what());
    }
  });
}

// Mode 0 comes from voice_start, 1 from voice_lines_start and 2 from voice_feed_start. Only mode 2
// brings a sample rate, which must lie within 16000 to 192000, both included; the others pass 0
// and skip that check.
void start_command(const Caller& caller, app::App& app, int mode, std::uint32_t rate, Reply reply) {
  auto owner = owner_of(caller, app);
  if (!owner) return reply.reject(owner.error());
  if (mode == 2 && (rate < 16000 || rate > 192000)) return reply.reject(kBadRate);
  const std::string label = caller.window;
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return reply.reject(origin.error());
  auto shared = app.shared_from_this();
  // The task holds its own copies and a shared pointer to the app, since it can run after this
  // call has returned and `caller` is gone.
  on_blocking(app, std::move(reply), [shared, label, owner = *owner, origin = *origin, mode, rate] {
    return start(*shared, label, owner, origin, mode, rate);
  });
}

void end_command(const Caller& caller, app::App& app, std::uint32_t session, bool cancel, Reply reply) {
  auto owner = owner_of(caller, app);
  if (!owner) return reply.reject(owner.error());
  auto shared = app.shared_from_this();
  on_blocking(app, std::move(reply), [shared, session, owner = *owner, cancel]() -> base::Status {
    end(*shared, session, owner, cancel);
    return {};
  });
}

}  // namespace

base::Result<nlohmann::ordered_json> voice_status(const Caller& caller, app::App& app) {
  if (auto origin = bridge::page_origin(caller, app); !origin) return std::unexpected(origin.error());
  return status(app);
}

// Changes only the settings that are given; an absent one keeps its stored value. All given values
// are checked before the preferences are edited, so a refused one leaves them all as they were.
// The microphone is checked last, on the pool, because that means listing the devices.
void voice_set(const Caller& caller, app::App& app, std::optional<bool> on, std::optional<std::string> key,
               std::optional<std::string> mode, std::optional<std::string> model, std::optional<std::string> mic,
               std::optional<std::string> language, Reply reply) {
  if (auto origin = bridge::page_origin(caller, app); !origin) return reply.reject(origin.error());
  auto s = slot(app);
  if (key && !key_ok(*key)) return reply.reject("Not a key Ombrel can use.");
  if (mode && *mode != "hold" && *mode != "toggle") return reply.reject("Not a way to use the key.");
  if (model && !s->model(*model)) return reply.reject(kUnknownModel);
  if (language && !voice::language(*language)) return reply.reject("Not a language Ombrel can write down.");
  auto shared = app.shared_from_this();
  // The rest waits on devices and sessions: it goes on on the blocking pool.
  app.blocking([shared, on, key = std::move(key), mode = std::move(mode), model = std::move(model),
                mic = std::move(mic), language = std::move(language), reply = std::move(reply)]() mutable {
    try {
      if (mic && !mic->empty()) {
        const auto names = voice::microphones();
        if (std::find(names.begin(), names.end(), *mic) == names.end())
          return reply.reject("That microphone is not connected.");
      }
      // True only when `on` was given as false; a request that leaves it out does not end a
      // running dictation.
      if (on == false) {
        auto s = slot(*shared);
        std::optional<std::uint32_t> running;
        {
          std::lock_guard lock(s->inner_mu);
          if (s->inner.dictation) running = s->inner.dictation->id;
        }
        // Called after the lock is released, with just the id taken out. No owner is named, as the
        // dictation may belong to another page than the one switching it off.
        if (running) end(*shared, *running, std::nullopt, true);
      }
      shared->prefs().edit([&](prefs::Prefs& p) {
        if (on) p.voice.on = *on;
        if (key) p.voice.key = *key;
        if (mode) p.voice.mode = *mode;
        if (model) p.voice.model = *model;
        if (language) p.voice.language = *language;
        // An empty name is not looked up among the devices; it clears the stored choice.
        if (mic) p.voice.mic = mic->empty() ? std::nullopt : mic;
      });
      if (model) prepare_chosen(*shared);
      reply.resolve(nlohmann::json(status(*shared)));
    } catch (const std::exception& e) {
      reply.reject(std::string("The dictation work failed: ") + e.what());
    }
  });
}

void voice_microphones(const Caller& caller, app::App& app, Reply reply) {
  if (auto origin = bridge::page_origin(caller, app); !origin) return reply.reject(origin.error());
  on_blocking(app, std::move(reply), []() -> base::Result<std::vector<std::string>> { return voice::microphones(); });
}

void voice_start(const Caller& caller, app::App& app, Reply reply) {
  start_command(caller, app, 0, 0, std::move(reply));
}

void voice_lines_start(const Caller& caller, app::App& app, Reply reply) {
  start_command(caller, app, 1, 0, std::move(reply));
}

void voice_feed_start(const Caller& caller, app::App& app, std::uint32_t rate, Reply reply) {
  start_command(caller, app, 2, rate, std::move(reply));
}

// Decodes one piece of sound and hands it to the caller's own feed session. Malformed input is an
// error, while a session that is over, belongs to another owner or takes no feed answers false.
base::Result<bool> voice_feed(const Caller& caller, app::App& app, std::uint32_t session, const std::string& pcm) {
  auto owner = owner_of(caller, app);
  if (!owner) return std::unexpected(owner.error());
  if (pcm.size() > kMaxPcm) return base::fail(kTooMuchSound);
  if (sodium_init() < 0) return base::fail(kNotBase64);
  // Four base64 characters carry three bytes, and the extra 3 cover a last incomplete group: 10
  // characters get 9 bytes of room.
  std::vector<unsigned char> bytes(pcm.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // An empty piece skips decoding and leaves the length at 0. With no characters to ignore and no
  // end pointer, the whole text must be valid base64, so a stray line break is refused.
  if (!pcm.empty() && sodium_base642bin(bytes.data(), bytes.size(), pcm.data(), pcm.size(), nullptr, &length,
                                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return base::fail(kNotBase64);
  if (length % 2 != 0) return base::fail(kOddBytes);
  const auto samples = feed_samples(std::span(bytes.data(), length));

  auto s = slot(app);
  std::optional<voice::Feed> feed;
  {
    std::lock_guard lock(s->inner_mu);
    const auto& h = s->inner.huddle;
    if (h && h->id == session && h->owner == *owner && h->feed) feed = h->feed;
  }
  if (!feed) return false;
  // The feed was copied out under the lock, so pushing the samples does not hold up others who
  // need inner_mu.
  feed->push(samples);
  return true;
}

base::Status voice_lines_hear(const Caller& caller, app::App& app, std::uint32_t session, bool on) {
  auto owner = owner_of(caller, app);
  if (!owner) return std::unexpected(owner.error());
  auto s = slot(app);
  std::lock_guard lock(s->inner_mu);
  auto& h = s->inner.huddle;
  // A session that has ended or is not the caller's counts as success and changes nothing.
  if (!h || h->id != session || h->owner != *owner) return {};
  h->on = on;
  // While paused, the wish is kept in `on` but the session is not told to hear; the page gets a
  // "paused" event instead.
  if (s->inner.paused) {
    VoiceEvent paused;
    paused.session = h->id;
    paused.kind = "paused";
    h->sink(paused);
  } else {
    h->session.hear(on);
  }
  return {};
}

void voice_stop(const Caller& caller, app::App& app, std::uint32_t session, Reply reply) {
  end_command(caller, app, session, false, std::move(reply));
}

void voice_cancel(const Caller& caller, app::App& app, std::uint32_t session, Reply reply) {
  end_command(caller, app, session, true, std::move(reply));
}

// Only raises the flag that the running fetch was given and returns at once. A download stopped
// this way answers its own request with "cancelled". The flag is lowered when a download starts,
// so one left over from earlier does not stop it.
base::Status voice_download_cancel(const Caller& caller, app::App& app) {
  if (auto ok = bridge::from_server(caller, app); !ok) return ok;
  (void)slot(app)->cancel.exchange(true);
  return {};
}

base::Status voice_open_settings(const Caller& caller, app::App& app, const std::string& code) {
  if (auto ok = bridge::from_server(caller, app); !ok) return ok;
  static constexpr const char* kCodes[] = {"mic-denied", "no-mic", "no-model", "unsupported", "other"};
  // The code is only checked against the list; the settings are opened the same way for each of
  // them.
  if (std::find(std::begin(kCodes), std::end(kCodes), code) == std::end(kCodes))
    return base::fail("Not a voice error.");
  return voice::engine::open_input_settings(slot(app)->settings_path);
}

}  // namespace dictate
