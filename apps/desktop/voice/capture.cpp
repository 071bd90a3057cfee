/*
 * Opens a microphone and wires its stream so that each delivered buffer is mixed to mono,
 * resampled and put on the shared queue, either directly or by way of the echo canceller. The
 * stream's callbacks share the queue, the peak and the error slot with the caller, which reads
 * them from its own side. Failures to open come back as a StartError, while a failure of the
 * running stream goes into the slot. Apart from that, the code finds and starts a desktop program
 * for the sound input settings.
 */
#include "voice/capture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/process.h"
#include "voice/cutter.h"

extern char** environ;

namespace voice::engine {
namespace {

using platform::audio::SampleFormat;
constexpr const char* kPermission =
    "Allow Ombrel to use the microphone in System Settings > Privacy & Security > Microphone, then try again.";

}  // namespace

// Appends to the output without clearing it, and leaves the resampler's state ready for the next
// buffer, so one resampler must serve one stream in order.
void to_mono(const platform::audio::Buffer& b, Resampler& resampler, std::vector<float>& out) {
  const std::size_t channels = b.channels == 0 ? 1 : b.channels;
  const std::size_t width = platform::audio::bytes_per_sample(b.format);
  // Division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2 frames, and the last
  // 2 bytes are not read.
  const std::size_t frames = b.bytes.size() / (width * channels);
  const std::byte* p = b.bytes.data();
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c, p += width) {
      switch (b.format) {
        case SampleFormat::I16: {
          std::int16_t v;
          // Copied byte by byte because the buffer is raw bytes, with no promise of alignment for
          // the sample type.
          std::memcpy(&v, p, 2);
          sum += static_cast<float>(v) * (1.0f / 32768.0f);
          break;
        }
        case SampleFormat::U16: {
          std::uint16_t v;
          std::memcpy(&v, p, 2);
          // Unsigned samples rest at 32768, so that value becomes 0 and 0 becomes -1, the same
          // range as the signed case.
          sum += (static_cast<float>(v) - 32768.0f) * (1.0f / 32768.0f);
          break;
        }
        case SampleFormat::F32: {
          float v;
          std::memcpy(&v, p, 4);
          sum += v;
          break;
        }
        default:
          break;  // refused before a stream is built
      }
    }
    resampler.push(sum / static_cast<float>(channels), out);
  }
}

void hear_mic(echo::Canceller* canceller, echo::Played* played, std::span<const float> samples, Queue& queue,
              Peak& peak) {
  // The canceller raises the peak and fills the queue itself, so going on from here would queue
  // the same sound twice.
  if (canceller && played) {
    canceller->clean(samples, *played, peak, queue);
    return;
  }
  // Measured in blocks so that a short loud moment is not averaged away in a long batch; 1000
  // samples are measured as 480, 480 and 40.
  for (std::size_t at = 0; at < samples.size(); at += kBlock)
    peak.raise(level(samples.subspan(at, std::min(kBlock, samples.size() - at))));
  queue.append(samples);
}

// Serves the configuration, build and start steps of open_mic alike, so one cause reads the same
// wherever it shows up. Only a denied permission gets the MicDenied kind.
StartError mic_error(const platform::audio::Error& e) {
  using Kind = platform::audio::Error::Kind;
  switch (e.kind) {
    case Kind::DeviceBusy: return {"The microphone is in use by another app.", StartError::Kind::NoMic};
    case Kind::DeviceNotAvailable: return {"No microphone was found.", StartError::Kind::NoMic};
    case Kind::PermissionDenied: return {kPermission, StartError::Kind::MicDenied};
    default: {
      const std::string what = e.description.empty() ? "the audio system failed" : e.description;
      return {fmt::format("The microphone could not be opened ({}).", what), StartError::Kind::NoMic};
    }
  }
}

std::optional<std::string> device_name(const platform::audio::Device& device) {
  auto name = device.name();
  if (!name || name->empty()) return std::nullopt;
  return name;
}

std::expected<Audio, StartError> open_mic(const std::optional<std::string>& wanted,
                                          std::optional<echo::Beside> beside, std::shared_ptr<Queue> queue,
                                          std::shared_ptr<ErrorSlot> slot, std::shared_ptr<Peak> peak) {
  auto host = platform::audio::host();
  std::shared_ptr<platform::audio::Device> device;
  // The first capture device with the wanted name is taken. A name that is no longer present, or a
  // failed listing, falls through to the default input instead of failing.
  if (wanted) {
    if (auto all = host->devices()) {
      for (auto& d : *all)
        if (d->can_capture() && device_name(*d) == *wanted) {
          device = d;
          break;
        }
    }
  }
  if (!device) device = host->default_input();
  if (!device) return std::unexpected(StartError{"No microphone was found.", StartError::Kind::NoMic});

  auto config = device->default_input_config();
  if (!config) return std::unexpected(mic_error(config.error()));
  // Checked before the stream is built because to_mono has no conversion for other formats and
  // would turn them into silence.
  if (config->format != SampleFormat::I16 && config->format != SampleFormat::U16 &&
      config->format != SampleFormat::F32)
    return std::unexpected(StartError{
        fmt::format("The microphone's sample format ({}) is not supported.", platform::audio::short_name(config->format)),
        StartError::Kind::NoMic});

  // The callback holds its own references to the canceller and the played samples, so both stay
  // valid after the loopback handle is moved into the returned Audio.
  std::shared_ptr<echo::Canceller> canceller;
  std::shared_ptr<echo::Played> played;
  if (beside) {
    canceller = echo::Canceller::create();
    played = beside->played;
  }
  struct DataState {
    Resampler resampler;
    std::vector<float> out;
  };
  // Lives across callbacks: the resampler continues from buffer to buffer, and the output vector
  // reuses its storage.
  auto state = std::make_shared<DataState>(DataState{Resampler::for_rate(config->rate), {}});
  auto stream = device->build_input_stream(
      *config,
      [state, canceller, played, queue, peak](const platform::audio::Buffer& b) {
        // Needed because to_mono appends; without it every earlier sample would be queued again.
        state->out.clear();
        to_mono(b, state->resampler, state->out);
        hear_mic(canceller.get(), played.get(), state->out, *queue, *peak);
      },
      [slot](const platform::audio::Error& e) {
        using Kind = platform::audio::Error::Kind;
        // These kinds leave no message in the slot. Any other error replaces the message there, so
        // the latest one is what the engine takes.
        if (e.kind == Kind::RouteChanged || e.kind == Kind::RealtimeDenied || e.kind == Kind::Xrun) return;
        slot->put(fmt::format("The microphone stopped ({}).", e.description));
      });
  if (!stream) return std::unexpected(mic_error(stream.error()));
  if (auto started = (*stream)->start(); !started) return std::unexpected(mic_error(started.error()));
  Audio audio;
  audio.beside = std::move(beside);
  audio.stream = std::move(*stream);
  return audio;
}

const std::vector<SettingsProgram> kInputSettings = {
    {"gnome-control-center", {"sound"}},
    {"systemsettings", {"kcm_pulseaudio"}},
    {"kcmshell6", {"kcm_pulseaudio"}},
    {"kcmshell5", {"kcm_pulseaudio"}},
    {"pavucontrol", {"--tab=4"}},  // its input devices
};

// The order of the programs outranks the order of the folders: with /a:/b, gnome-control-center in
// /b is chosen over pavucontrol in /a.
std::expected<void, std::string> open_input_settings(std::string_view search) {
  for (const auto& candidate : kInputSettings) {
    std::string program;
    for (std::size_t at = 0; at <= search.size() && program.empty();) {
      auto end = search.find(':', at);
      if (end == std::string_view::npos) end = search.size();
      auto folder = search.substr(at, end - at);
      // Steps past the separator, or past the end after the last folder, which is what ends the
      // loop.
      at = end + 1;
      if (folder.empty()) continue;
      auto path = std::string(folder) + "/" + candidate.program;
      if (::access(path.c_str(), X_OK) == 0) program = path;
    }
    if (program.empty()) continue;
    std::vector<std::string> words{program};
    words.insert(words.end(), candidate.args.begin(), candidate.args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must stay unchanged until the spawn has
    // returned.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = 0;
    {
      auto starting = base::starting_process();
      rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    }
    // The spawn call returns its error number directly instead of setting errno. A program that
    // was found but fails to start ends the search.
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    std::thread([pid] {
      int status = 0;
      // Waits again when a signal interrupts, as giving up would leave the finished child as a
      // zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
  return std::unexpected(std::string(std::strerror(ENOENT)));
}
}  // namespace voice::engine
