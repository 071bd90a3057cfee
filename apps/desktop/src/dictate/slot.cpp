/*
 * Starts and ends voice sessions and carries their events to the page that asked for them. start
 * books a new id and takes out the session it replaces under `inner_mu`, stops the old one and
 * starts the new one without that lock, and stores the result last; `gate` keeps other starts and
 * ends out meanwhile. Events pass through the sink made by open or sink_for to the page sender,
 * which turns them into JSON. A dictation's "ended" event, a failed start and end() all lead to
 * dictation_ended, which lets a paused huddle listen again. Once shutdown has set `closing`, start
 * refuses.
 */
#include "dictate/slot.h"

#include <cstdlib>

#include <sodium.h>

#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "windows/rules.h"

namespace dictate {

namespace {

constexpr std::string_view kDefaultModel = "transcribe-2.0-nano";

// Each alternative of the event fills only the fields it has; the rest keep their defaults. The
// last branch takes whatever is left as "ended", so a new alternative needs a branch of its own
// above it.
VoiceEvent from_voice(std::uint32_t id, const voice::Event& e) {
  VoiceEvent out;
  out.session = id;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, voice::event::Level>) {
          out.kind = "level";
          out.level = v.value;
        } else if constexpr (std::is_same_v<T, voice::event::Partial>) {
          out.kind = "partial";
          out.text = v.text;
        } else if constexpr (std::is_same_v<T, voice::event::Final>) {
          out.kind = "final";
          out.text = v.text;
        } else if constexpr (std::is_same_v<T, voice::event::Line>) {
          out.kind = "line";
          out.text = v.text;
          out.start_ms = v.start_ms;
          out.end_ms = v.end_ms;
        } else if constexpr (std::is_same_v<T, voice::event::Error>) {
          out.kind = "error";
          out.text = v.error.message;
          out.code = code_of(v.error.kind);
        } else {
          out.kind = "ended";
        }
      },
      e);
  return out;
}

VoiceEvent plain(std::uint32_t id, std::string kind) {
  VoiceEvent e;
  e.session = id;
  e.kind = std::move(kind);
  return e;
}

// The slot's stopping of a session taken out: its last utterance is
// transcribed (`cancel` false) or dropped.
void finish(voice::Session& session, bool cancel) {
  if (cancel)
    session.cancel();
  else
    session.stop();
}

}  // namespace

nlohmann::ordered_json to_json(const VoiceEvent& e) {
  nlohmann::ordered_json j;
  j["session"] = e.session;
  j["kind"] = e.kind;
  j["text"] = e.text;
  j["code"] = e.code;
  j["level"] = e.level;
  // The two times are left out of the object when unset, while the other fields are written even
  // when empty.
  if (e.start_ms) j["startMs"] = *e.start_ms;
  if (e.end_ms) j["endMs"] = *e.end_ms;
  return j;
}

std::string_view code_of(voice::StartError::Kind kind) {
  using K = voice::StartError::Kind;
  switch (kind) {
    case K::MicDenied: return "mic-denied";
    case K::NoMic: return "no-mic";
    case K::NoModel: return "no-model";
    case K::Unsupported: return "unsupported";
    case K::Other: break;
  }
  return "other";
}

// The two senders are plain function members, so they can be swapped without touching the callers.
// PATH is tested before use because a std::string cannot be built from a null pointer.
Slot::Slot()
    : models(voice::MODELS.begin(), voice::MODELS.end()),
      to_page([](const std::shared_ptr<app::App>& app, const std::string& label,
                 const std::string& origin, const std::string& event, const nlohmann::json& payload) {
        (void)windows::send_to_page(app, label, origin, event, payload);
      }),
      to_all([](const app::App& app, const std::string& event, const nlohmann::json& payload) {
        app.emit(event, payload);
      }),
      settings_path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {}

// The pointer leads into `models` and holds only as long as that vector is not changed.
const voice::Model* Slot::model(std::string_view id) const {
  for (const auto& m : models)
    if (m.id == id) return &m;
  return nullptr;
}

// Falls back in two steps, to the default id and then to the first entry, so the table must not be
// empty.
const voice::Model& Slot::model_in_force(std::string_view id) const {
  if (const auto* m = model(id)) return *m;
  if (const auto* m = model(kDefaultModel)) return *m;
  return models.front();
}

std::uint32_t Slot::draw_id() {
  // SipHash under a random key chosen once per thread; the key's first half
  // grows by one after every hash, so the same counter never hashes alike.
  struct Key {
    unsigned char bytes[crypto_shorthash_KEYBYTES];
    Key() {
      if (sodium_init() < 0) std::abort();
      randombytes_buf(bytes, sizeof bytes);
    }
    void grow() {
      // The bytes go through memcpy because the array need not be aligned for a 64-bit integer.
      // The count wraps to 0 after its largest value.
      std::uint64_t first = 0;
      std::memcpy(&first, bytes, 8);
      ++first;
      std::memcpy(bytes, &first, 8);
    }
  };
  thread_local Key key;
  ++inner.next;
  const std::uint32_t n = inner.next;
  // The counter is laid out low byte first whatever the machine's byte order: 0x01020304 becomes
  // 04 03 02 01.
  const unsigned char message[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  auto hash = [&] {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, message, sizeof message, key.bytes);
    key.grow();
    return static_cast<std::uint32_t>(out[0]) | static_cast<std::uint32_t>(out[1]) << 8 |
           static_cast<std::uint32_t>(out[2]) << 16 | static_cast<std::uint32_t>(out[3]) << 24;
  };
  // Zero and the ids of the two held sessions are passed over. The message stays the same on a
  // second round, but the key has grown, so the hash differs and the loop can move on.
  for (;;) {
    const std::uint32_t id = hash();
    if (id == 0) continue;
    if (inner.dictation && inner.dictation->id == id) continue;
    if (inner.huddle && inner.huddle->id == id) continue;
    return id;
  }
}

voice::EventFn Slot::open(std::uint32_t id, PageSink page) {
  // The session that holds this sink is itself stored in the slot, so a shared pointer here would
  // keep the slot alive through its own member. The slot must already be owned by a shared_ptr.
  std::weak_ptr<Slot> weak = weak_from_this();
  return std::make_shared<const std::function<void(voice::Event)>>(
      [weak, id, page = std::move(page)](voice::Event e) {
        const bool ended = std::holds_alternative<voice::event::Ended>(e);
        // The page hears "ended" before the slot does, so a huddle's "resumed" follows it.
        // dictation_ended locks `inner_mu`, so a session must not be stopped by a thread holding
        // that lock.
        page(from_voice(id, e));
        if (!ended) return;
        if (auto slot = weak.lock()) slot->dictation_ended(id);
      });
}

void Slot::dictation_ended(std::uint32_t id) {
  std::lock_guard lock(inner_mu);
  // Only the dictation that holds the pause may lift it. If 7 was replaced by 9, `paused` is 9 and
  // the late end of 7 changes nothing. A second call for the same id is harmless too, as `paused`
  // is then empty.
  if (inner.paused != id) return;
  inner.paused.reset();
  if (inner.huddle) {
    // The page's own wish is handed on instead of a fixed true, so the end of a dictation does not
    // override it.
    inner.huddle->session.hear(inner.huddle->on);
    inner.huddle->sink(plain(inner.huddle->id, "resumed"));
  }
}

voice::EventFn sink_for(std::uint32_t id, PageSink page) {
  return std::make_shared<const std::function<void(voice::Event)>>(
      [id, page = std::move(page)](voice::Event e) { page(from_voice(id, e)); });
}

std::shared_ptr<Slot> slot(const app::App& app) {
  // One slot per app record, for the record's life; a record made later at
  // the same address gets a fresh slot.
  struct Entry {
    std::weak_ptr<const app::App> app;
    bool owned = false;
    std::shared_ptr<Slot> slot;
  };
  static std::mutex mu;
  static std::map<const app::App*, Entry> slots;
  std::lock_guard lock(mu);
  // An app that no shared_ptr owns gives an empty weak pointer; its entry is then recognised by
  // address alone.
  std::weak_ptr<const app::App> weak = app.weak_from_this();
  const bool owned = !weak.expired();
  auto& entry = slots[&app];
  // An entry is replaced when it has no slot yet, when its owned record has died, or when the
  // record now at this address has another owner. owner_before compares ownership, not addresses;
  // false both ways means the same owner.
  const bool stale = !entry.slot || (entry.owned && entry.app.expired()) ||
                     (owned && (entry.app.owner_before(weak) || weak.owner_before(entry.app)));
  if (stale) entry = Entry{weak, owned, std::make_shared<Slot>()};
  return entry.slot;
}

PageSink page_sender(const app::App& app, const std::string& label, const std::string& origin) {
  // Weak pointers keep a sink from prolonging the life of the app or the slot; once either is
  // gone, events are dropped. shared_from_this throws if no shared_ptr owns the app.
  std::weak_ptr<app::App> weak = std::const_pointer_cast<app::App>(app.shared_from_this());
  std::weak_ptr<Slot> weak_slot = slot(app);
  return [weak, weak_slot, label, origin](const VoiceEvent& e) {
    auto app = weak.lock();
    auto s = weak_slot.lock();
    if (!app || !s) return;
    nlohmann::json payload;
    try {
      // dump throws on text that is not valid UTF-8. Parsing its output again turns the ordered
      // object into the plain json type that `to_page` takes.
      payload = nlohmann::json::parse(to_json(e).dump());
    } catch (const nlohmann::json::exception&) {
      return;  // not writable as JSON (text that is not UTF-8): dropped
    }
    s->to_page(app, label, origin, "ombrel:voice", payload);
  };
}

base::Result<std::uint32_t> start(app::App& app, const std::string& label, const std::string& owner,
                                  const std::string& origin, int mode, std::uint32_t rate) {
  auto s = slot(app);
  const auto settings = app.prefs().load().voice;
  // The setting bars only the microphone dictation; lines and fed sessions start regardless.
  if (mode == 0 && !settings.on) return base::fail("Voice input is turned off in Settings.");
  const voice::Model& model = s->model_in_force(settings.model);
  const auto model_path = voice::model::model_path(app.data_dir(), model);
  const std::string_view language = voice::language(settings.language).value_or("en");
  std::optional<std::string> mic;
  if (settings.mic && !settings.mic->empty()) mic = settings.mic;
  PageSink sender = page_sender(app, label, origin);

  auto failed = [&](std::string_view code, const std::string& message) {
    app.log(fmt::format("voice: could not start ({}): {}", code, message));
    return base::fail("{}: {}", code, message);
  };

  // Held to the end of the function, so no other start, end or shutdown can run between booking
  // the id and storing the session.
  std::lock_guard gate(s->gate);
  std::optional<voice::Session> replaced;
  std::uint32_t id = 0;
  {
    std::lock_guard lock(s->inner_mu);
    Inner& in = s->inner;
    // Read under both locks: a start that waited at the gate while shutdown ran finds the flag set
    // and opens nothing.
    if (in.closing) return failed("other", "Ombrel is closing.");
    id = s->draw_id();
    if (mode != 0) {
      if (in.huddle) replaced = std::move(in.huddle->session);
      in.huddle.reset();
    } else {
      // When one dictation replaces another, the huddle is already paused, so it is neither paused
      // again nor told twice.
      if (!in.paused && in.huddle) {
        in.huddle->session.pause();
        in.huddle->sink(plain(in.huddle->id, "paused"));
      }
      // Set before the old session is stopped, so that one's "ended" no longer matches and the
      // huddle stays paused. It is set without a huddle as well, since one started during the
      // dictation has to begin paused.
      in.paused = id;
      if (in.dictation) replaced = std::move(in.dictation->session);
      in.dictation.reset();
    }
  }
  // Stopping waits until `inner_mu` is free, because the old session's "ended" event may need it.
  // The old session is destroyed before the new one starts.
  if (replaced) replaced->stop();
  replaced.reset();

  voice::Options options;
  options.language = language;
  options.echo = true;
  std::optional<voice::Feed> feed;
  std::expected<voice::Session, voice::StartError> started = std::unexpected(voice::StartError{});
  if (mode == 0) {
    options.partials = true;
    started = voice::start(model_path, mic, options, s->open(id, sender));
  } else {
    options.threads = 2;
    if (mode == 1) {
      started = voice::start_lines(model_path, mic, options, sink_for(id, sender));
    } else {
      auto fed = voice::start_feed(model_path, rate, options, sink_for(id, sender));
      if (fed) {
        feed = fed->second;
        started = std::move(fed->first);
      } else {
        started = std::unexpected(fed.error());
      }
    }
  }
  if (!started) {
    // No session exists to report its end, so the pause booked above is lifted here; otherwise the
    // huddle would stay silent.
    if (mode == 0) s->dictation_ended(id);
    return failed(code_of(started.error().kind), started.error().message);
  }

  std::lock_guard lock(s->inner_mu);
  Inner& in = s->inner;
  if (mode == 0) {
    in.dictation = Dictation{id, std::move(*started), owner};
  } else {
    // A dictation is running, so the new huddle begins paused and its page is told before the
    // session is stored. dictation_ended resumes it later.
    if (in.paused) {
      started->pause();
      sender(plain(id, "paused"));
    }
    in.huddle = Huddle{owner, sender, std::move(*started), feed, id, true};
  }
  return id;
}

void end(app::App& app, std::uint32_t id, const std::optional<std::string>& owner, bool cancel) {
  auto s = slot(app);
  std::lock_guard gate(s->gate);
  std::optional<voice::Session> taken;
  {
    std::lock_guard lock(s->inner_mu);
    Inner& in = s->inner;
    auto matches = [&](std::uint32_t held, const std::string& held_owner) {
      // Without an owner the id alone decides. With one, both must match, so a page cannot end a
      // session that belongs to another.
      return held == id && (!owner || *owner == held_owner);
    };
    if (in.dictation && matches(in.dictation->id, in.dictation->owner)) {
      taken = std::move(in.dictation->session);
      in.dictation.reset();
    } else if (in.huddle && matches(in.huddle->id, in.huddle->owner)) {
      taken = std::move(in.huddle->session);
      in.huddle.reset();
    }
  }
  if (taken) {
    // Runs with the session already taken out and `inner_mu` released, but still under `gate`, so
    // a new start waits until this one is finished.
    finish(*taken, cancel);
    s->dictation_ended(id);
  } else if (!owner) {
    // The id may still hold the pause though its session is no longer stored. Only a call without
    // an owner may lift it then; a mismatched owner changes nothing.
    s->dictation_ended(id);
  }
}

void shutdown(app::App& app) {
  auto s = slot(app);
  // Raised before waiting for `gate`, so a download can see it even while a long start holds the
  // gate.
  s->cancel.store(true);
  {
    // Waits for a start in progress to store its session, which is then taken out here with the
    // rest.
    std::lock_guard gate(s->gate);
    std::optional<voice::Session> dictation, huddle;
    {
      std::lock_guard lock(s->inner_mu);
      Inner& in = s->inner;
      in.closing = true;
      if (in.dictation) dictation = std::move(in.dictation->session);
      if (in.huddle) huddle = std::move(in.huddle->session);
      in.dictation.reset();
      in.huddle.reset();
    }
    if (dictation) dictation->cancel();
    if (huddle) huddle->cancel();
  }
  // Comes after the inner block, where both sessions are cancelled and destroyed, so the model is
  // not released under a session the slot still held.
  voice::release();
}

void page_moved(app::App& app, const std::string& label) {
  auto s = slot(app);
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(s->inner_mu);
    // An owner is the window label, a space and the origin, as owner_of builds it, so "main abc"
    // gives "main". A label must therefore contain no space.
    auto window_of = [](const std::string& owner) { return owner.substr(0, owner.find(' ')); };
    if (s->inner.dictation && window_of(s->inner.dictation->owner) == label)
      ids.push_back(s->inner.dictation->id);
    if (s->inner.huddle && window_of(s->inner.huddle->owner) == label) ids.push_back(s->inner.huddle->id);
  }
  if (ids.empty()) return;
  // end() waits for `gate` and for the session, so it runs on a separate thread and the caller is
  // not held up. The captured shared pointer keeps the app alive until then. An id whose session
  // has ended meanwhile matches nothing in end().
  std::thread([app = app.shared_from_this(), ids] {
    for (auto id : ids) {
      app->log(fmt::format("voice: session {} ended: its window closed or moved to another page", id));
      end(*app, id, std::nullopt, true);
    }
  }).detach();
}

}  // namespace dictate
