#pragma once
// The app's dictation slot: at most one microphone dictation and one huddle
// session (lines from the microphone, or audio a page feeds), each tied to the
// page that started it and sending its events to that page only. While a
// dictation runs the huddle session is paused; it resumes when the dictation
// ends. The slot also carries the model download's marker and cancel flag.
//
// Locks: `gate` before `inner`, never the other way. `inner` guards only
// bookkeeping and is never held while a session starts or is waited for;
// `gate` is held across whole starts, ends and the shutdown.
//
// The dictate module owns this slot, the dictation page commands
// (dictate/commands.h), the speech-model download (dictate/fetch.h) and what
// pages read of dictation (dictate/status.h).
// Tier: service — uses only other services, the record and foundation modules.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "voice/voice.h"

namespace app {
class App;
}

namespace dictate {

// One event towards a page, sent as "ombrel:voice".
struct VoiceEvent {
  std::uint32_t session = 0;
  std::string kind;  // level partial final line error ended paused resumed
  std::string text;
  std::string code;  // the start error code of "error"
  float level = 0;
  std::optional<std::uint64_t> start_ms, end_ms;  // "line" only
};
nlohmann::ordered_json to_json(const VoiceEvent& event);

// "mic-denied", "no-mic", "no-model", "unsupported", "other".
std::string_view code_of(voice::StartError::Kind kind);

// The page sender of one session: the last link of its event chain.
using PageSink = std::function<void(const VoiceEvent&)>;

struct Huddle {
  std::string owner;
  PageSink sink;
  voice::Session session;
  std::optional<voice::Feed> feed;  // fed sessions only
  std::uint32_t id = 0;
  bool on = true;  // the page's last listening wish
};

struct Dictation {
  std::uint32_t id = 0;
  voice::Session session;
  std::string owner;
};

struct Inner {
  std::optional<Huddle> huddle;
  std::optional<Dictation> dictation;
  std::optional<std::uint32_t> paused;     // the dictation holding the huddle paused
  std::optional<std::string> downloading;  // the model being downloaded
  std::uint32_t next = 0;
  bool closing = false;
};

class Slot : public std::enable_shared_from_this<Slot> {
 public:
  Slot();

  std::atomic<bool> cancel{false};  // the model download's cancel flag
  std::mutex inner_mu;
  Inner inner;  // under inner_mu
  std::mutex gate;

  // What the slot reaches outside; tests replace them before use.
  // The speech models, in table order (the built-in table by default).
  std::vector<voice::Model> models;
  // Delivers one event to the page of window `label` while it shows `origin`.
  std::function<void(const std::shared_ptr<app::App>&, const std::string& label,
                     const std::string& origin, const std::string& event, const nlohmann::json&)>
      to_page;
  // Sends an event to every window.
  std::function<void(const app::App&, const std::string& event, const nlohmann::json&)> to_all;
  // The folders searched for the desktop's sound input settings (a PATH).
  std::string settings_path;
  // Certificates trusted for downloads in place of the system's (tests).
  std::string ca_file;

  // The table entry with this id, byte for byte.
  const voice::Model* model(std::string_view id) const;
  // The entry of the "model" setting, or the default model when unknown.
  const voice::Model& model_in_force(std::string_view id) const;

  // The sink of the microphone dictation `id`: after "ended" it tells the
  // slot that the dictation is over.
  voice::EventFn open(std::uint32_t id, PageSink page);
  // Resumes the huddle session when dictation `id` held it paused.
  void dictation_ended(std::uint32_t id);
  // Draws a fresh session id; `inner_mu` is held.
  std::uint32_t draw_id();
};

// The sink of a lines or fed session: it only passes events on.
voice::EventFn sink_for(std::uint32_t id, PageSink page);

// The app's slot, made the first time it is asked for.
std::shared_ptr<Slot> slot(const app::App& app);

// The page sender of the page of window `label` showing `origin`.
PageSink page_sender(const app::App& app, const std::string& label, const std::string& origin);

// Starts a session for a page. `mode` 0: microphone dictation, 1: lines, 2:
// fed audio at `rate` Hz. Blocking.
base::Result<std::uint32_t> start(app::App& app, const std::string& label, const std::string& owner,
                                  const std::string& origin, int mode, std::uint32_t rate = 0);
// Ends the session with this id (and, when given, this owner). Blocking.
void end(app::App& app, std::uint32_t id, const std::optional<std::string>& owner, bool cancel);
// Ends every session and the download for good and unloads the model.
void shutdown(app::App& app);
// The page of window `label` has gone: its sessions end on a thread of their own.
void page_moved(app::App& app, const std::string& label);

}  // namespace dictate
