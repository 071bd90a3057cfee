// Capture through a real PulseAudio server: a daemon of the test's own, with
// a null sink whose monitor records what is played into it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/audio/host.h"
#include "platform/audio/pulse.h"
#include "voice/capture.h"
#include "voice/tests/session_rig.h"

extern char** environ;

namespace audio = platform::audio;
using voice_test::Events;

namespace {

constexpr const char* kMonitor = "Monitor of Ombrel Test Output";

// One daemon serves the whole suite. When it cannot be brought up, the suite setup leaves a reason
// in `why`, and SetUp turns that into a skip, so a machine without PulseAudio skips these tests
// instead of failing them. Each test installs the Pulse host for itself and takes it out again
// afterwards.
class Pulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = voice_test::temp_path("pulse");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string socket = (dir / "native").string();
    // With -n the daemon ignores its default startup script and loads just the two modules named
    // here. Staying in the foreground keeps it the very process that was spawned, which the later
    // waitpid and kill calls rely on, and the idle time of -1 stops it from exiting while no
    // client is connected.
    std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
        "--log-target=file:" + (dir / "log").string(),
        "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
        "-L", "module-null-sink sink_name=ombrel_test sink_properties='device.description=\"Ombrel Test Output\"'"};
    // This replaces the inherited environment, so the daemon looks for its per-user files in the
    // test's folder and not in the home of whoever runs the test.
    std::vector<std::string> env = {"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                                    "PATH=/usr/bin:/bin"};
    // These arrays point into the strings of `args` and `env`, so those vectors must stay
    // unchanged until the spawn call returns. Both arrays need the closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&daemon, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      // Zero marks that there is no child. The suite teardown checks for it, since kill with
      // process id 0 would signal the test's own process group.
      daemon = 0;
      why = "pulseaudio could not be run";
      return;
    }
    // PulseAudio clients read this variable, so the host under test as well as paplay and pactl
    // reach this daemon. It has to be set before the first devices() call below.
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // Polls up to 100 times with 50 ms between tries, so about five seconds plus the time of the
    // calls. Two devices are expected: the null sink and its monitor.
    for (int i = 0; i < 100; ++i) {
      auto devices = audio::pulse_host()->devices();
      if (devices && devices->size() >= 2) return;
      if (waitpid(daemon, nullptr, WNOHANG) == daemon) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "pulseaudio did not start; see " + (dir / "log").string();
  }
  static void TearDownTestSuite() {
    audio::use_host(nullptr);
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      waitpid(daemon, nullptr, 0);
    }
    unsetenv("PULSE_SERVER");
  }
  void SetUp() override {
    if (!why.empty()) GTEST_SKIP() << why;
    audio::use_host(audio::pulse_host());
  }
  void TearDown() override { audio::use_host(nullptr); }

  // Plays a WAV file into the null sink, in real time.
  static void play(const std::filesystem::path& wav) {
    // paplay returns once the file has been played, so this blocks for the length of the sound.
    // The quotes keep a path with spaces in one piece.
    const std::string cmd = "paplay --device=ombrel_test '" + wav.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  static inline std::filesystem::path dir;
  static inline pid_t daemon = 0;
  static inline std::string why;
};

// The sum of squares is not divided by the sample count, so a longer recording of the same sound
// has more energy; compare captures of equal playback only.
double energy(const std::vector<float>& s) {
  double e = 0;
  for (float x : s) e += static_cast<double>(x) * x;
  return e;
}

}  // namespace

TEST_F(Pulse, DevicesAreListed) {
  auto mics = voice::microphones();
  EXPECT_NE(std::find(mics.begin(), mics.end(), kMonitor), mics.end());
  auto out = audio::host()->default_output();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name(), "Ombrel Test Output");
  // The sink itself cannot be recorded; its sound is captured through the monitor, which is listed
  // as a device of its own.
  EXPECT_FALSE(out->can_capture());
  EXPECT_EQ(voice::status().state, voice::MicStatus::State::Ready);
}

TEST_F(Pulse, MonitorCaptureReachesTheCutter) {
  auto wav = voice_test::temp_path("pulse-speech.wav");
  ASSERT_TRUE(spoken::speak("red green blue", wav));
  Events events;
  auto session = voice::start_lines(voice_test::model_file(), kMonitor, {}, events.fn());
  ASSERT_TRUE(session) << session.error().message;
  // The capture stream starts after the session does: play only once its
  // first samples have arrived, or a busy machine loses the first word.
  ASSERT_TRUE(events.wait_for<voice::event::Level>()) << events.kinds();
  play(wav);
  ASSERT_TRUE(events.wait_for<voice::event::Line>()) << events.kinds();  // the sink's silence ends it
  session->stop();
  // Index 0 exists because wait_for has just seen a Line and the recorder never drops events.
  auto line = events.all<voice::event::Line>()[0];
  EXPECT_EQ(line.text, "red green blue");
  EXPECT_GT(line.end_ms, line.start_ms);
}

// A microphone that goes away mid-session ends it with an error event.
TEST_F(Pulse, UnpluggedMicrophoneEndsTheSession) {
  // pactl prints the index of the new module, which is needed to unload it later; popen is used
  // because std::system would not hand back that output.
  FILE* out = popen("pactl load-module module-null-sink sink_name=ombrel_gone "
                    "sink_properties=device.description=Unplugged", "r");
  ASSERT_TRUE(out);
  char id[32] = {};
  ASSERT_TRUE(std::fgets(id, sizeof id, out));
  pclose(out);
  Events events;
  auto session = voice::start(voice_test::model_file(), "Monitor of Unplugged", {}, events.fn());
  ASSERT_TRUE(session) << session.error().message;
  // Unloading the module takes the sink and its monitor away while the session is capturing. The
  // newline that fgets leaves in `id` merely ends the shell command.
  ASSERT_EQ(std::system(("pactl unload-module " + std::string(id)).c_str()), 0);
  ASSERT_TRUE(events.wait_for<voice::event::Ended>());
  auto errors = events.all<voice::event::Error>();
  ASSERT_EQ(errors.size(), 1u) << events.kinds();
  EXPECT_TRUE(errors[0].error.message.starts_with("The microphone stopped (")) << errors[0].error.message;
  EXPECT_EQ(errors[0].error.kind, voice::StartError::Kind::NoMic);
  EXPECT_EQ(events.kinds(), "Error Ended");
}

// The microphone hears exactly what is played (the sink's monitor); with the
// loopback of the same sink as reference, the canceller takes most of it out.
TEST_F(Pulse, EchoCancellingReducesPlayedSound) {
  auto wav = voice_test::temp_path("pulse-echo.wav");
  ASSERT_TRUE(spoken::speak("open the door please and close the window and say hello world", wav));
  // Plays the same sound on each call and returns the energy of what reached the queue, so the two
  // results differ by the canceller alone.
  auto capture = [&](bool echo) {
    auto queue = std::make_shared<voice::engine::Queue>();
    std::optional<voice::echo::Beside> beside;
    std::shared_ptr<voice::echo::Played> played;
    if (echo) {
      beside = voice::echo::Beside::open();
      // Keeps a share of the playback buffer before `beside` is moved into open_mic, so the wait
      // below can still watch it. Without echo it stays null and that wait is skipped.
      played = beside->played;
    }
    auto mic = voice::engine::open_mic(kMonitor, std::move(beside), queue,
                                       std::make_shared<voice::engine::ErrorSlot>(),
                                       std::make_shared<voice::engine::Peak>());
    EXPECT_TRUE(mic) << mic.error().message;
    // The loopback opens on its own thread; the idle sink already plays silence into it.
    for (int i = 0; played && i < 500; ++i) {
      {
        // The lock ends with this inner block, before the sleep, so the loopback thread can add
        // samples between checks. 500 rounds of 10 ms bound the wait at about five seconds.
        std::lock_guard lock(played->mu);
        if (!played->samples.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Throws away what was captured before playback, so that only the played sound is measured.
    queue->take();
    play(wav);
    // Gives the last of the sound time to pass through capture before the queue is emptied.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return energy(queue->take());
  };
  const double plain = capture(false);
  const double cleaned = capture(true);
  // A capture that recorded next to nothing would make the ratio below meaningless.
  ASSERT_GT(plain, 1.0);
  // Energies are compared, hence the factor 10: a drop from 100 to 50 gives about 3.01 dB and just
  // passes. The lower bound avoids dividing by zero when nothing is left.
  const double db = 10 * std::log10(plain / std::max(cleaned, 1e-12));
  RecordProperty("echo_reduction_db", std::to_string(db));
  std::printf("played sound reduced by %.1f dB\n", db);
  EXPECT_GT(db, 3.0);
}
