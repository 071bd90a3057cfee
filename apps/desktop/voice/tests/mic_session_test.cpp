/*
 * Runs whole microphone sessions against a scripted audio host, from opening a device through
 * dictation or lines to the final events. The fixture installs a host with one stereo 48000 Hz
 * microphone; a test plays samples into it or makes it fail, then waits for events or stops the
 * session. The host and the microphone permission are global to the process, so they are put back
 * after each test. Further tests cover device choice, permission states and the conversion of raw
 * buffers to mono.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/thread.h"
#include "platform/audio/scripted.h"
#include "voice/capture.h"
#include "voice/tests/session_rig.h"

namespace audio = platform::audio;
using voice_test::Events;
using voice_test::model_file;

namespace {

// `wav` as interleaved stereo at 48000 Hz, the usual microphone format.
std::vector<float> stereo48(const std::string& text) {
  // The file is named after a hash of the text, so a phrase used by several tests is spoken once
  // and read from disk afterwards.
  auto path = voice_test::temp_path("mic48-" + std::to_string(std::hash<std::string>{}(text)) + ".wav");
  if (!std::filesystem::exists(path)) {
    EXPECT_TRUE(spoken::speak(text, path, 48000));
  }
  auto wav = audio::read_wav(path);
  EXPECT_TRUE(wav);
  std::vector<float> out;
  for (float x : wav->mono()) {
    out.push_back(x);
    out.push_back(x);
  }
  return out;
}

// 96000 values are one second: 48000 frames of two channels.
std::vector<float> quiet(double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * 96000), 0.0f); }

struct MicTest : ::testing::Test {
  std::shared_ptr<audio::ScriptedHost> host = std::make_shared<audio::ScriptedHost>();
  std::shared_ptr<audio::ScriptedDevice> mic;
  MicTest() {
    audio::ScriptedDevice::Setup setup;
    setup.name = "Desk Microphone";
    setup.input = audio::Config{48000, 2, audio::SampleFormat::I16};
    mic = host->add(setup, true);
    audio::use_host(host);
    audio::record_mic_permission(audio::Permission::Authorized);
  }
  // Tests replace the host and change the permission. Without this reset a later test would
  // inherit, say, a denied microphone.
  ~MicTest() override {
    audio::use_host(nullptr);
    audio::record_mic_permission(audio::Permission::Authorized);
  }
  static voice::Options dictation_options(bool echo = false) {
    voice::Options o;
    o.partials = true;
    o.echo = echo;
    return o;
  }
};

}  // namespace

TEST_F(MicTest, DictationHearsWordsAsPartialsAndFinals) {
  Events events;
  auto session = voice::start(model_file(), std::nullopt, dictation_options(), events.fn());
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(mic->running(), 1);
  auto speech = stereo48("open the door please");
  ASSERT_TRUE(mic->play(speech));
  ASSERT_TRUE(events.wait_for<voice::event::Partial>());
  ASSERT_TRUE(mic->play(quiet(1.0)));  // 800 ms of silence ends the utterance
  ASSERT_TRUE(events.wait_for<voice::event::Final>());
  ASSERT_TRUE(events.wait_for<voice::event::Level>());
  auto names = base::live_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "ombrel-voice-level"), names.end());
  session->stop();
  EXPECT_EQ(mic->running(), 0);  // the stream stopped with the session
  // Dictation finals get a capital letter and a full stop, whereas lines keep the recogniser's
  // text as it is.
  EXPECT_EQ(events.all<voice::event::Final>()[0].text, "Open the door please.");
  EXPECT_TRUE(events.kinds().ends_with("Final Ended")) << events.kinds();
  auto levels = events.all<voice::event::Level>();
  EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](auto l) { return l.value >= 0 && l.value <= 1; }));
  EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [](auto l) { return l.value > 0.01; }));
}

// No pause is played after the speech, so the utterance is still open when the session ends. stop
// then transcribes it before Ended, while cancel drops it and sends Ended alone.
TEST_F(MicTest, StopMakesTheFinalPassCancelDoesNot) {
  auto speech = stereo48("open the door please");
  for (bool cancel : {false, true}) {
    Events events;
    auto session = voice::start(model_file(), std::nullopt, dictation_options(), events.fn());
    ASSERT_TRUE(session);
    mic->play(speech);
    if (cancel) session->cancel();
    else session->stop();
    EXPECT_EQ(events.kinds(), cancel ? "Ended" : "Final Ended") << cancel;
  }
  // Less than 300 ms of speech: no pass at all.
  Events events;
  auto session = voice::start(model_file(), std::nullopt, dictation_options(), events.fn());
  ASSERT_TRUE(session);
  // 9600 values are 4800 stereo frames, or 100 ms, which is under the 300 ms minimum.
  mic->play(std::span(speech).first(9600));
  session->stop();
  EXPECT_EQ(events.kinds(), "Ended");
}

TEST_F(MicTest, DictationCutsAt25Seconds) {
  Events events;
  voice::Options o;  // no partials
  auto session = voice::start(model_file(), std::nullopt, o, events.fn());
  ASSERT_TRUE(session);
  auto loud = [](std::size_t tenths, float amplitude) {
    std::vector<float> v(tenths * 9600);
    // Dividing by two gives both channels of a frame the same sign; otherwise left and right would
    // cancel out in the mono mix. The sign flips from frame to frame, so averaging three frames
    // down to 16 kHz leaves a third of the amplitude: 0.9 becomes 0.3.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = (i / 2) % 2 ? amplitude : -amplitude;
    return v;
  };
  // 252 tenths are 25.2 s, or 403200 samples at 16 kHz, just past the limit of 400000.
  mic->play(loud(252, 0.2f));  // 25.2 s without a pause
  ASSERT_TRUE(events.wait_for<voice::event::Final>());
  // Louder: 25 s of a steady sound have raised the noise floor towards it.
  mic->play(loud(10, 0.9f));
  session->stop();  // the next utterance started from an empty recording
  EXPECT_EQ(events.kinds(), "Final Final Ended");
}

TEST_F(MicTest, EchoCancellingWithoutSpeakersStillDictates) {
  Events events;
  auto session = voice::start(model_file(), std::nullopt, dictation_options(true), events.fn());
  ASSERT_TRUE(session) << session.error().message;
  mic->play(stereo48("open the door please"));
  // Longer than the 1.0 s used elsewhere because the echo canceller trails the microphone by 100
  // ms, and 800 ms of silence must still come out of it.
  mic->play(quiet(1.2));
  ASSERT_TRUE(events.wait_for<voice::event::Final>());
  session->stop();
  EXPECT_FALSE(events.all<voice::event::Final>()[0].text.empty());
}

TEST_F(MicTest, LinesCarryWordsAndTimes) {
  Events events;
  voice::Options o;
  o.threads = 2;
  auto session = voice::start_lines(model_file(), "Desk Microphone", o, events.fn());
  ASSERT_TRUE(session);
  // The silence is longer than the pre-roll, so the line can begin no earlier than 1000 - 800 =
  // 200 ms, and it has to begin before the speech does at 1000 ms.
  mic->play(quiet(1.0));
  mic->play(stereo48("open the door please"));
  mic->play(quiet(1.0));
  ASSERT_TRUE(events.wait_for<voice::event::Line>());
  session->stop();
  auto line = events.all<voice::event::Line>()[0];
  EXPECT_EQ(line.text, "open the door please");
  // The silence was trimmed back to a pre-roll of at most 800 ms before the speech.
  EXPECT_GE(line.start_ms, 200u);
  EXPECT_LT(line.start_ms, 1000u);
  EXPECT_GT(line.end_ms, 2000u);
  EXPECT_EQ(events.kinds(), "Line Ended");
}

// Only the third failure ends the session. It does so without transcribing the speech already
// played, so neither a Final nor a Line comes before the Error. Both kinds of session must behave
// alike.
TEST_F(MicTest, MicrophoneErrorsEndTheSession) {
  for (bool lines : {false, true}) {
    Events events;
    auto session = lines ? voice::start_lines(model_file(), std::nullopt, {}, events.fn())
                         : voice::start(model_file(), std::nullopt, dictation_options(), events.fn());
    ASSERT_TRUE(session);
    mic->play(stereo48("open the door please"));
    // Route changes, refused real-time scheduling and overruns are ignored.
    mic->fail({audio::Error::Kind::RouteChanged, "moved"});
    mic->fail({audio::Error::Kind::Xrun, "overrun"});
    mic->fail({audio::Error::Kind::DeviceNotAvailable, "the device was unplugged"});
    ASSERT_TRUE(events.wait_for<voice::event::Ended>());
    EXPECT_EQ(events.kinds(), "Error Ended");
    auto error = events.all<voice::event::Error>()[0].error;
    EXPECT_EQ(error, (voice::StartError{"The microphone stopped (the device was unplugged).", voice::StartError::Kind::NoMic}));
    // The engine has ended by itself, but the caller's handle stays held until it is stopped.
    EXPECT_TRUE(session->held());
    session->stop();  // returns at once
  }
}

TEST_F(MicTest, OpeningFailures) {
  using Kind = voice::StartError::Kind;
  // Each case changes one thing in an otherwise working device, so the failure comes from a known
  // stage: reading the format, building the stream or starting it. Only a refused permission gives
  // MicDenied; the others give NoMic with a message of their own.
  struct Case {
    const char* what;
    std::function<void(audio::ScriptedDevice::Setup&)> setup;
    voice::StartError error;
  };
  const Case cases[] = {
      {"format", [](auto& s) { s.input = audio::Config{48000, 2, audio::SampleFormat::I32}; },
       {"The microphone's sample format (i32) is not supported.", Kind::NoMic}},
      {"busy", [](auto& s) { s.build_error = audio::Error{audio::Error::Kind::DeviceBusy, "busy"}; },
       {"The microphone is in use by another app.", Kind::NoMic}},
      {"gone", [](auto& s) { s.input = std::unexpected(audio::Error{audio::Error::Kind::DeviceNotAvailable, ""}); },
       {"No microphone was found.", Kind::NoMic}},
      {"denied", [](auto& s) { s.start_error = audio::Error{audio::Error::Kind::PermissionDenied, ""}; },
       {"Allow Ombrel to use the microphone in System Settings > Privacy & Security > Microphone, then try again.",
        Kind::MicDenied}},
      {"other", [](auto& s) { s.start_error = audio::Error{audio::Error::Kind::Other, "the driver hiccuped"}; },
       {"The microphone could not be opened (the driver hiccuped).", Kind::NoMic}},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps one case's broken device from being picked in the next.
    auto h = std::make_shared<audio::ScriptedHost>();
    audio::ScriptedDevice::Setup s;
    s.name = "Mic";
    c.setup(s);
    h->add(s, true);
    audio::use_host(h);
    Events events;
    auto session = voice::start(model_file(), std::nullopt, {}, events.fn());
    ASSERT_FALSE(session) << c.what;
    EXPECT_EQ(session.error(), c.error) << c.what;
    EXPECT_EQ(events.kinds(), "") << c.what;
  }
  // Asking for a microphone by name does not help when there is no device to fall back on.
  audio::use_host(std::make_shared<audio::ScriptedHost>());  // no device at all
  auto none = voice::start(model_file(), "Desk Microphone", {}, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (voice::StartError{"No microphone was found.", Kind::NoMic}));
}

TEST_F(MicTest, DeviceChoiceAndList) {
  audio::ScriptedDevice::Setup named;
  named.name = "USB Headset";
  auto usb = host->add(named);
  host->add(named);  // the same name twice
  audio::ScriptedDevice::Setup speaker;
  speaker.name = "Speakers";
  speaker.can_capture = false;
  host->add(speaker);
  host->add({});  // no name
  // A repeated name is listed once, and devices that cannot capture or have no name are left out.
  EXPECT_EQ(voice::microphones(), (std::vector<std::string>{"Desk Microphone", "USB Headset"}));

  // A name that matches no microphone falls back to the default one instead of failing, and so
  // does the name of a device that only plays. The sessions also run without an event function.
  for (auto [wanted, device] : {std::pair{std::optional<std::string>("USB Headset"), usb},
                                std::pair{std::optional<std::string>("Nobody's"), mic},
                                std::pair{std::optional<std::string>("Speakers"), mic}}) {
    auto session = voice::start(model_file(), wanted, {}, nullptr);
    ASSERT_TRUE(session);
    EXPECT_EQ(device->running(), 1) << *wanted;
    session->stop();
  }
  // A host that fails to list its devices gives an empty list, not an error.
  host->list_error = audio::Error{};
  EXPECT_TRUE(voice::microphones().empty());
}

TEST_F(MicTest, StatusAndPermission) {
  using State = voice::MicStatus::State;
  EXPECT_EQ(voice::status().state, State::Ready);
  EXPECT_FALSE(voice::mic_not_asked());
  // Not having asked yet does not block the microphone: the state stays Ready, and mic_not_asked
  // tells the two situations apart.
  audio::record_mic_permission(audio::Permission::NotDetermined);
  EXPECT_EQ(voice::status().state, State::Ready);
  EXPECT_TRUE(voice::mic_not_asked());
  audio::use_host(std::make_shared<audio::ScriptedHost>());
  EXPECT_EQ(voice::status().message, "No microphone was found.");
  // The host without devices is still in place, so these cases also show that a refused permission
  // takes precedence over a missing microphone.
  for (auto p : {audio::Permission::Denied, audio::Permission::Restricted}) {
    audio::record_mic_permission(p);
    auto s = voice::status();
    EXPECT_EQ(s.state, State::Blocked);
    EXPECT_TRUE(s.message.starts_with("Allow Ombrel to use the microphone"));
  }
}

TEST(Capture, BuffersBecomeMonoSamples) {
  // Appends each value's bytes as they lie in memory, so the argument's type sets the sample
  // width. That is why the cases spell out std::uint16_t and std::int16_t: a plain int would add
  // four bytes.
  auto bytes = [](auto... v) {
    std::vector<std::byte> out;
    (([&] {
       auto* p = reinterpret_cast<const std::byte*>(&v);
       out.insert(out.end(), p, p + sizeof v);
     }()),
     ...);
    return out;
  };
  struct Case {
    audio::SampleFormat format;
    std::uint16_t channels;
    std::vector<std::byte> data;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {audio::SampleFormat::U16, 1, bytes(std::uint16_t{32768}, std::uint16_t{0}), {0.0f, -1.0f}},
      {audio::SampleFormat::I16, 2, bytes(std::int16_t{16384}, std::int16_t{0}), {0.25f}},
      {audio::SampleFormat::F32, 2, bytes(0.5f, 1.5f, -1.0f, 0.0f), {1.0f, -0.5f}},
      {audio::SampleFormat::F32, 0, bytes(0.5f), {0.5f}},  // no channels counts as one
  };
  // Integer samples are scaled by 32768, and unsigned ones are first shifted so that 32768 is
  // zero. Channels are then averaged: 16384 and 0 become 0.5 and 0, which give 0.25. The step of
  // 1.0 keeps the resampler from changing the values.
  for (const auto& c : cases) {
    voice::engine::Resampler r(1.0);
    std::vector<float> out;
    voice::engine::to_mono({c.format, c.channels, c.data}, r, out);
    EXPECT_EQ(out, c.mono) << audio::short_name(c.format);
  }
}

TEST(Capture, OpeningTheSettingsWithoutAnySettingsProgram) {
  auto none = voice::engine::open_input_settings("/nonexistent:");
  ASSERT_FALSE(none);
  // The message is the system's own text for ENOENT, passed on unchanged.
  EXPECT_EQ(none.error(), "No such file or directory");
}
