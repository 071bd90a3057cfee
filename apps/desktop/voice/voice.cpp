/*
 * Puts the public handles in front of the engine. The start functions pass an engine error on
 * unchanged or move the engine's session into a Session, which steers it through flags. Stopping
 * or cancelling gives that inner session up, and later calls on the handle then do nothing.
 */
#include "voice/voice.h"

#include <cstdlib>

#include "platform/audio/host.h"
#include "voice/capture.h"
#include "voice/speech.h"

namespace voice {

void Session::hear(bool on) {
  if (!inner_) return;
  // The pause mark is cleared before hearing is switched, so hearing never comes on while it is
  // still set. It is cleared for hear(false) too, which is what sets that call apart from pause().
  inner_->flags.paused->exchange(false);
  inner_->flags.hearing->exchange(on);
}

void Session::pause() {
  if (!inner_) return;
  // The mark goes up before hearing goes off, so the two stores never pass through the state that
  // hear(false) leaves.
  inner_->flags.paused->exchange(true);
  inner_->flags.hearing->exchange(false);
}

void Session::stop() {
  // The handle is emptied before the engine session is stopped, so a second stop() or cancel()
  // finds nothing to do.
  if (auto inner = std::exchange(inner_, std::nullopt)) inner->stop();
}

void Session::cancel() {
  if (auto inner = std::exchange(inner_, std::nullopt)) {
    // The flag must be set before stop(), so that it is already there when the session winds down.
    inner->flags.cancel->exchange(true);
    inner->stop();
  }
}

std::expected<Session, StartError> start(const std::filesystem::path& model_path,
                                         const std::optional<std::string>& device, const Options& options,
                                         EventFn events) {
  auto s = engine::start_from(model_path, engine::Mic{device}, options, Mode::Dictation, std::move(events));
  if (!s) return std::unexpected(s.error());
  return Session(std::move(*s));
}

std::expected<Session, StartError> start_lines(const std::filesystem::path& model_path,
                                               const std::optional<std::string>& device, const Options& options,
                                               EventFn events) {
  auto s = engine::start_from(model_path, engine::Mic{device}, options, Mode::Lines, std::move(events));
  if (!s) return std::unexpected(s.error());
  return Session(std::move(*s));
}

std::expected<std::pair<Session, Feed>, StartError> start_feed(const std::filesystem::path& model_path,
                                                               std::uint32_t rate, const Options& options,
                                                               EventFn events) {
  auto s = engine::start_feed(model_path, rate, options, std::move(events));
  if (!s) return std::unexpected(s.error());
  return std::pair{Session(std::move(s->first)), Feed(std::move(s->second))};
}

MicStatus status() { return engine::status(); }

bool mic_not_asked() {
  return platform::audio::media_type_available() &&
         platform::audio::mic_permission() == platform::audio::Permission::NotDetermined;
}

std::vector<std::string> microphones() { return engine::microphones(); }

std::expected<void, std::string> open_settings() {
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; a PATH that is set but empty is passed on as it
  // is.
  return engine::open_input_settings(path ? path : "/usr/bin:/bin");
}

void release() { speech::release(); }

}  // namespace voice
