/*
 * Tells pages how voice input stands and checks or converts what they send. status gathers the
 * saved settings, the microphone's state, the model table and the running download into one JSON
 * object, taking the slot's lock only for the download marker. owner_of makes the string by which
 * the slot ties a session to its page. key_ok and feed_samples depend on nothing but their
 * arguments.
 */
#include "dictate/status.h"

#include <thread>

#include "app/app.h"
#include "bridge/guards.h"
#include "dictate/slot.h"
#include "voice/voice.h"

namespace dictate {

base::Result<std::string> owner_of(const desktop_main::Caller& caller, const app::App& app) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  // The window label comes first because page_moved cuts the owner at its first space to find the
  // window.
  return caller.window + " " + *origin;
}

nlohmann::ordered_json status(const app::App& app) {
  auto s = slot(app);
  const auto settings = app.prefs().load().voice;
  const voice::Model& model = s->model_in_force(settings.model);
  const std::string_view language = voice::language(settings.language).value_or("en");

  const voice::MicStatus mic = voice::status();
  std::string state, reason, fix;
  // The order of these tests sets the priority: a blocked or unsupported microphone is reported
  // even if the model is missing too, so a download is not suggested while recording is
  // impossible.
  if (mic.state == voice::MicStatus::State::Blocked) {
    state = "denied";
    reason = mic.message;
    fix = "mic-denied";
  } else if (mic.state == voice::MicStatus::State::Unsupported) {
    state = "unsupported";
    reason = mic.message;
  } else if (voice::model::model_ready(app.data_dir(), model)) {
    state = "ready";
  } else if (model.url.empty()) {
    state = "needs-model";
    reason = "Voice input needs the speech model, and this build of Ombrel names no address to "
             "download it from.";
  } else {
    state = "needs-model";
    reason = "Voice input needs a one-time download of the speech model (" + voice::size_text(model.size) + ").";
  }

  nlohmann::ordered_json j;
  j["state"] = state;
  j["reason"] = reason;
  j["fix"] = fix;
  j["micAsk"] = voice::mic_not_asked();
  nlohmann::ordered_json prefs;
  prefs["on"] = settings.on;
  prefs["key"] = settings.key;
  prefs["mode"] = settings.mode;
  // Shows the model in force, not the stored text: an unknown id in the settings appears here as
  // the fallback model. The language is treated alike and falls back to "en".
  prefs["model"] = std::string(model.id);
  prefs["mic"] = settings.mic ? nlohmann::ordered_json(*settings.mic) : nlohmann::ordered_json(nullptr);
  prefs["language"] = std::string(language);
  j["settings"] = prefs;
  auto models = nlohmann::ordered_json::array();
  for (const auto& m : s->models) {
    nlohmann::ordered_json view;
    view["id"] = std::string(m.id);
    view["bytes"] = m.size;
    view["ready"] = voice::model::model_ready(app.data_dir(), m);
    models.push_back(view);
  }
  j["models"] = models;
  auto languages = nlohmann::ordered_json::array();
  for (auto code : voice::LANGUAGES) languages.push_back(std::string(code));
  j["languages"] = languages;
  std::optional<std::string> downloading;
  {
    // The marker is copied under the lock, and the JSON is built from the copy after it is
    // released.
    std::lock_guard lock(s->inner_mu);
    downloading = s->inner.downloading;
  }
  j["downloading"] = downloading ? nlohmann::ordered_json(*downloading) : nlohmann::ordered_json(nullptr);
  return j;
}

// Accepts names of ASCII letters and digits joined by single plus signs, 60 characters at most.
// `part` counts the characters since the last plus, so "Ctrl+Shift+D" passes while "+D", "Ctrl++D"
// and "Ctrl+" fail on an empty part.
bool key_ok(std::string_view text) {
  if (text.empty() || text.size() > 60) return false;
  std::size_t part = 0;
  for (char c : text) {
    if (c == '+') {
      if (part == 0) return false;
      part = 0;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
    ++part;
  }
  return part > 0;
}

// Reads 16-bit signed samples, low byte first, and scales them to the range from -1 to just under
// 1. The bytes 00 80 form 0x8000, which is -32768 and gives -1.0; FF 7F gives 32767/32768. An odd
// byte at the end is dropped.
std::vector<float> feed_samples(std::span<const unsigned char> bytes) {
  std::vector<float> out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i]) |
                                                 static_cast<std::uint16_t>(bytes[i + 1]) << 8);
    out.push_back(static_cast<float>(value) * (1.0f / 32768.0f));
  }
  return out;
}

void prepare_chosen(const app::App& app) {
  auto s = slot(app);
  const auto settings = app.prefs().load().voice;
  const voice::Model& model = s->model_in_force(settings.model);
  if (!voice::model::model_ready(app.data_dir(), model)) return;
  // The model loads on the first session's own thread; nothing is prepared
  // ahead of it.
  std::thread([] {}).detach();
}

}  // namespace dictate
