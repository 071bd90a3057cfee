#pragma once
// Sound devices and capture streams, as the dictation engine asks for them:
// the devices of the audio system, their default configurations, and input
// streams that hand each delivered buffer to a data function on the audio
// system's own thread. An input stream on an output device captures what
// that device plays (its loopback).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {

enum class SampleFormat { I8, I16, I24, I32, U8, U16, U32, F32, F64 };
// "i16", "u16", "f32" …
const char* short_name(SampleFormat format);
std::size_t bytes_per_sample(SampleFormat format);

struct Config {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

struct Error {
  enum class Kind {
    DeviceBusy,          // used by another application or stream
    DeviceNotAvailable,  // gone, or never there
    PermissionDenied,
    RouteChanged,        // the system moved the stream to another device by itself
    RealtimeDenied,      // real-time scheduling refused for the audio thread
    Xrun,                // a buffer underrun or overrun
    Other,
  };
  Kind kind = Kind::Other;
  std::string description;  // the audio system's words; may be empty
};

// Interleaved frames in the stream's sample format.
struct Buffer {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 1;
  std::span<const std::byte> bytes;
};

using DataFn = std::function<void(const Buffer&)>;
using ErrorFn = std::function<void(const Error&)>;

// A built input stream; dropping it stops it.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, Error> start() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // The device's name as the audio system describes it.
  virtual std::optional<std::string> name() const = 0;
  virtual bool can_capture() const = 0;
  virtual std::expected<Config, Error> default_input_config() const = 0;
  virtual std::expected<Config, Error> default_output_config() const = 0;
  virtual std::expected<std::unique_ptr<Stream>, Error> build_input_stream(const Config& config,
                                                                           DataFn data, ErrorFn error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::expected<std::vector<std::shared_ptr<Device>>, Error> devices() = 0;
  virtual std::shared_ptr<Device> default_input() = 0;
  virtual std::shared_ptr<Device> default_output() = 0;
};

// The host in force: PulseAudio unless another was set.
std::shared_ptr<Host> host();
// Sets the host in force (tests set a scripted one); null goes back to PulseAudio.
void use_host(std::shared_ptr<Host> host);

// The microphone permission. This platform asks nobody, so the permission is
// state that the app records; it starts as authorised.
enum class Permission { NotDetermined, Restricted, Denied, Authorized };
bool media_type_available();
Permission mic_permission();
void record_mic_permission(Permission permission);

}  // namespace platform::audio
