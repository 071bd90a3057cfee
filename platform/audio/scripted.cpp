/*
 * Plays the part of an audio system without hardware. A device keeps its built streams as entries
 * in active_, guarded by mu_, and a stream object is a handle that finds its entry by its own
 * address. Building adds an idle entry, start() marks it started, and dropping the stream removes
 * it. Audio and errors handed to the device go straight to the functions of the started entries.
 */
#include "platform/audio/scripted.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::audio {

class ScriptedStream final : public Stream {
 public:
  ScriptedStream(std::shared_ptr<ScriptedDevice> device) : device_(std::move(device)) {}
  ~ScriptedStream() override {
    // Waits for a delivery in progress. The mutex is not recursive, so a data or error function
    // must not drop or start a stream of its own device.
    std::lock_guard lock(device_->mu_);
    std::erase_if(device_->active_, [&](const auto& a) { return a.owner == this; });
  }
  std::expected<void, Error> start() override {
    if (device_->setup_.start_error) return std::unexpected(*device_->setup_.start_error);
    std::lock_guard lock(device_->mu_);
    for (auto& a : device_->active_)
      if (a.owner == this) a.started = true;
    return {};
  }

 private:
  std::shared_ptr<ScriptedDevice> device_;
};

std::expected<std::unique_ptr<Stream>, Error> ScriptedDevice::build_input_stream(const Config& config,
                                                                                 DataFn data,
                                                                                 ErrorFn error) {
  if (setup_.build_error) return std::unexpected(*setup_.build_error);
  // Needs the device to be owned by a shared_ptr, as ScriptedHost::add makes it; the stream then
  // keeps the device and its mutex alive.
  auto stream = std::make_unique<ScriptedStream>(shared_from_this());
  std::lock_guard lock(mu_);
  active_.push_back({config, std::move(data), std::move(error), false, stream.get()});
  return stream;
}

bool ScriptedDevice::deliver(std::span<const std::byte> bytes) {
  // Held while the data function runs: a stream being dropped waits for it,
  // as a real audio system's stop does.
  std::lock_guard lock(mu_);
  bool any = false;
  for (auto& a : active_) {
    if (!a.started) continue;
    a.data(Buffer{a.config.format, a.config.channels, bytes});
    any = true;
  }
  return any;
}

// The bytes are not converted, and each stream labels them with its own format, so the started
// streams must be F32 here.
bool ScriptedDevice::deliver(std::span<const float> s) { return deliver(std::as_bytes(s)); }
bool ScriptedDevice::deliver(std::span<const std::int16_t> s) { return deliver(std::as_bytes(s)); }

bool ScriptedDevice::play(std::span<const float> samples) {
  Config config;
  {
    // Released before deliver(), which takes the same mutex. The first started stream decides the
    // format for the whole call.
    std::lock_guard lock(mu_);
    auto it = std::find_if(active_.begin(), active_.end(), [](const auto& a) { return a.started; });
    if (it == active_.end()) return false;
    config = it->config;
  }
  // At 48000 Hz in stereo this is 480 frames, so 960 samples. The last buffer may be shorter and
  // is not padded.
  const std::size_t per_buffer = std::max<std::size_t>(config.rate / 100, 1) * std::max<std::uint16_t>(config.channels, 1);
  for (std::size_t at = 0; at < samples.size(); at += per_buffer) {
    auto part = samples.subspan(at, std::min(per_buffer, samples.size() - at));
    std::vector<std::byte> bytes(part.size() * bytes_per_sample(config.format));
    for (std::size_t i = 0; i < part.size(); ++i) {
      const float x = std::clamp(part[i], -1.0f, 1.0f);
      if (config.format == SampleFormat::I16) {
        const auto v = static_cast<std::int16_t>(std::lround(x * 32767.0f));
        std::memcpy(bytes.data() + 2 * i, &v, 2);
      } else if (config.format == SampleFormat::U16) {
        // Silence sits at 32768, so -1 becomes 1 and 1 becomes 65535.
        const auto v = static_cast<std::uint16_t>(std::lround(x * 32767.0f) + 32768);
        std::memcpy(bytes.data() + 2 * i, &v, 2);
      } else {
        std::memcpy(bytes.data() + 4 * i, &x, 4);
      }
    }
    // Stops early when the last running stream is dropped between two buffers.
    if (!deliver(std::span<const std::byte>(bytes))) return false;
  }
  return true;
}

bool ScriptedDevice::fail(const Error& error) {
  std::lock_guard lock(mu_);
  bool any = false;
  for (auto& a : active_)
    if (a.started) {
      a.error(error);
      any = true;
    }
  return any;
}

int ScriptedDevice::running() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(active_.begin(), active_.end(), [](const auto& a) { return a.started; }));
}

std::shared_ptr<ScriptedDevice> ScriptedHost::add(ScriptedDevice::Setup setup, bool default_input,
                                                  bool default_output) {
  auto d = std::make_shared<ScriptedDevice>(std::move(setup));
  devices_.push_back(d);
  // A later device added as default takes the place of the earlier one.
  if (default_input) input_ = d;
  if (default_output) output_ = d;
  return d;
}

std::expected<std::vector<std::shared_ptr<Device>>, Error> ScriptedHost::devices() {
  if (list_error) return std::unexpected(*list_error);
  return devices_;
}

}  // namespace platform::audio
