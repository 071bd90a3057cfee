#pragma once
// A host whose devices are set up by the caller and whose streams deliver
// what the caller hands them, on the caller's thread: the sound source of
// tests (audio from a WAV file, or samples fed directly) and of benchmarks.
#include <mutex>
#include <vector>

#include "platform/audio/host.h"
#include "platform/audio/wav.h"

namespace platform::audio {

class ScriptedDevice final : public Device, public std::enable_shared_from_this<ScriptedDevice> {
 public:
  struct Setup {
    std::optional<std::string> name;
    bool can_capture = true;
    std::expected<Config, Error> input = Config{16000, 1, SampleFormat::F32};
    std::expected<Config, Error> output = std::unexpected(Error{Error::Kind::Other, "not an output"});
    std::optional<Error> build_error;
    std::optional<Error> start_error;
  };
  explicit ScriptedDevice(Setup setup) : setup_(std::move(setup)) {}

  std::optional<std::string> name() const override { return setup_.name; }
  bool can_capture() const override { return setup_.can_capture; }
  std::expected<Config, Error> default_input_config() const override { return setup_.input; }
  std::expected<Config, Error> default_output_config() const override { return setup_.output; }
  std::expected<std::unique_ptr<Stream>, Error> build_input_stream(const Config& config, DataFn data,
                                                                   ErrorFn error) override;

  // Hands interleaved bytes to the running stream, if any; false when none runs.
  bool deliver(std::span<const std::byte> bytes);
  bool deliver(std::span<const float> samples);            // f32 streams
  bool deliver(std::span<const std::int16_t> samples);     // i16 streams
  // Plays interleaved float samples in 10 ms buffers, converted to the
  // stream's format (f32, i16 or u16).
  bool play(std::span<const float> samples);
  bool play(const Wav& wav) { return play(wav.samples); }
  // Reports a stream error to the running stream.
  bool fail(const Error& error);
  // How many streams are running now.
  int running() const;

 private:
  friend class ScriptedStream;
  Setup setup_;
  mutable std::mutex mu_;
  struct Active {
    Config config;
    DataFn data;
    ErrorFn error;
    bool started = false;
    const void* owner = nullptr;
  };
  std::vector<Active> active_;
};

class ScriptedHost final : public Host {
 public:
  std::shared_ptr<ScriptedDevice> add(ScriptedDevice::Setup setup, bool default_input = false,
                                      bool default_output = false);
  std::optional<Error> list_error;  // devices() fails with it when set

  std::expected<std::vector<std::shared_ptr<Device>>, Error> devices() override;
  std::shared_ptr<Device> default_input() override { return input_; }
  std::shared_ptr<Device> default_output() override { return output_; }

 private:
  std::vector<std::shared_ptr<Device>> devices_;
  std::shared_ptr<Device> input_, output_;
};

}  // namespace platform::audio
