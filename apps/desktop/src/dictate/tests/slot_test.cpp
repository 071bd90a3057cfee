// The dictation slot: which session runs beside which, whose page hears
// what, and how sessions end when pages go and when the app ends.
#include <set>

#include "dictate/status.h"
#include "dictate/tests/rig.h"

namespace {

using namespace dictate_test;

struct Slot : Rig {};

// In these calls mode 0 starts a microphone dictation, and mode 2 with a rate starts a fed
// session, which takes the huddle's place in the slot. The strings from kinds() are the whole
// history of a session's events in order, levels aside, so a repeated "paused" would show.
TEST_F(Slot, APausedHuddleIsPausedAndResumedOncePerDictationChain) {
  install_model();
  auto huddle = dictate::start(*app_, "page-1", owner("page-1"), kOrigin, 2, 16000);
  ASSERT_TRUE(huddle) << huddle.error();
  auto first = dictate::start(*app_, "main", owner("main"), kOrigin, 0);
  ASSERT_TRUE(first) << first.error();
  // A second dictation replaces the first: no second "paused", and the first's
  // end resumes nothing.
  auto second = dictate::start(*app_, "page-2", owner("page-2"), kOrigin, 0);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(pages_.kinds("page-1", *huddle), "paused");
  EXPECT_EQ(pages_.kinds("main", *first), "ended");  // its page heard it to the end

  // Another page's end changes nothing.
  dictate::end(*app_, *second, owner("main"), false);
  EXPECT_EQ(pages_.kinds("page-1", *huddle), "paused");
  // The same call with the owner that started the session does end it, and only now does the
  // huddle resume.
  dictate::end(*app_, *second, owner("page-2"), true);
  EXPECT_EQ(pages_.kinds("page-1", *huddle), "paused resumed");
  EXPECT_EQ(pages_.kinds("page-2", *second), "ended");

  // A lines or fed session started while a dictation runs is paused at once.
  auto third = dictate::start(*app_, "main", owner("main"), kOrigin, 0);
  ASSERT_TRUE(third);
  auto fed = dictate::start(*app_, "page-2", owner("page-2"), kOrigin, 2, 48000);
  ASSERT_TRUE(fed);
  EXPECT_EQ(pages_.kinds("page-2", *fed), "paused");
  // The third dictation paused this huddle, and the new fed session then took its place, so it
  // goes from "paused" to "ended" with no "resumed" between.
  EXPECT_EQ(pages_.kinds("page-1", *huddle), "paused resumed paused ended");  // replaced
  // Without an owner the session ends whoever started it, unlike the mismatched owner above, which
  // changed nothing.
  dictate::end(*app_, *third, std::nullopt, true);
  EXPECT_EQ(pages_.kinds("page-2", *fed), "paused resumed");
}

TEST_F(Slot, AFailedDictationStartResumesTheHuddleAndIsLogged) {
  install_model();
  auto fed = dictate::start(*app_, "page-1", owner("page-1"), kOrigin, 2, 16000);
  ASSERT_TRUE(fed);
  // The fed session gets its audio from its page, so taking the microphone away affects only the
  // dictation started next.
  platform::audio::use_host(std::make_shared<platform::audio::ScriptedHost>());  // no microphone
  auto refused = dictate::start(*app_, "main", owner("main"), kOrigin, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no-mic: No microphone was found.");
  // The huddle was paused before the start failed, so the failure has to undo the pause or the
  // huddle would stay silent.
  EXPECT_EQ(pages_.kinds("page-1", *fed), "paused resumed");
  EXPECT_NE(log().find("voice: could not start (no-mic): No microphone was found."), std::string::npos) << log();

  // Turned off: microphone dictation only, and without a log line.
  platform::audio::use_host(host_);
  // The microphone is back, so the refusal below comes from the setting. Its text has no "code: "
  // prefix, unlike the no-mic one.
  app_->prefs().edit([](prefs::Prefs& p) { p.voice.on = false; });
  EXPECT_EQ(dictate::start(*app_, "main", owner("main"), kOrigin, 0).error(), "Voice input is turned off in Settings.");
  EXPECT_EQ(log().find("turned off"), std::string::npos);
  EXPECT_TRUE(dictate::start(*app_, "main", owner("main"), kOrigin, 2, 16000));
}

// The sessions are put in the slot before the lock is taken, since the hold helpers lock the same
// mutex. draw_id is then called with that lock held.
TEST_F(Slot, SessionIdsAreNeverZeroAndNeverRepeatAHeldOne) {
  Standin a, b;
  hold_dictation(7, owner("main"), a);
  hold_huddle(9, owner("page-1"), b);
  std::set<std::uint32_t> ids;
  std::lock_guard lock(slot_->inner_mu);
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t id = slot_->draw_id();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, 7u);
    EXPECT_NE(id, 9u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
  // The exact value matters: a draw that moved the counter more than once would fail here even if
  // its ids were distinct.
  EXPECT_EQ(slot_->inner.next, 200u);
}

TEST_F(Slot, APageThatMovesEndsOnlyItsWindowsSessionsWithOneLogLineEach) {
  Standin mine, theirs;
  hold_dictation(11, owner("page-1"), mine);
  // "page-12" begins with "page-1", so a match by prefix would wrongly end this session too.
  hold_huddle(12, owner("page-12"), theirs);
  dictate::page_moved(*app_, "page");  // a label is matched whole
  dictate::page_moved(*app_, "page-1");
  // The ending is waited for in steps, as the cancel flag, the emptied slot and the log line need
  // not appear together. wait() runs its condition without holding the recorder's own lock, so the
  // condition may lock the slot.
  ASSERT_TRUE(pages_.wait([&] { return mine.cancelled(); }));
  ASSERT_TRUE(pages_.wait([&] {
    std::lock_guard lock(slot_->inner_mu);
    return !slot_->inner.dictation;
  }));
  EXPECT_FALSE(theirs.cancelled());
  {
    // The lock covers only this look, so the slot is free again while the test waits for the log.
    std::lock_guard lock(slot_->inner_mu);
    EXPECT_TRUE(slot_->inner.huddle);
  }
  const std::string line = "voice: session 11 ended: its window closed or moved to another page";
  ASSERT_TRUE(pages_.wait([&] { return log().find(line) != std::string::npos; }));
  EXPECT_EQ(log().find("voice: session 12"), std::string::npos);
  // The first and last match are the same place, so the line was written once; the wait above has
  // already ruled out no match at all.
  EXPECT_EQ(log().find(line), log().rfind(line));
}

TEST_F(Slot, AfterShutdownEveryStartFailsAndNothingResumes) {
  // With the model in place, the refusals below cannot be about a missing one.
  install_model();
  Standin dictation, huddle;
  hold_huddle(21, owner("page-1"), huddle);
  hold_dictation(22, owner("main"), dictation);
  {
    std::lock_guard lock(slot_->inner_mu);
    // Puts the slot in the state of a huddle paused by dictation 22, so that a wrong resume would
    // have something to act on.
    slot_->inner.paused = 22;
  }
  // TearDown shuts down a second time, so shutdown has to stand being called twice.
  dictate::shutdown(*app_);
  EXPECT_TRUE(dictation.cancelled());
  EXPECT_TRUE(huddle.cancelled());
  EXPECT_TRUE(slot_->cancel.load());
  EXPECT_EQ(pages_.kinds("page-1", 21), "");
  for (int mode : {0, 1, 2})
    EXPECT_EQ(dictate::start(*app_, "main", owner("main"), kOrigin, mode, 16000).error(),
              "other: Ombrel is closing.");
  EXPECT_NE(log().find("voice: could not start (other): Ombrel is closing."), std::string::npos);
  dictate::end(*app_, 22, std::nullopt, true);
  // events() keeps level events, which kinds() leaves out, so this also shows that nothing at all
  // was sent to the huddle's page.
  EXPECT_EQ(pages_.events("page-1").size(), 0u);
}

TEST_F(Slot, TheStatusOfAModelNotYetDownloaded) {
  // The first model has no address and the second has one, which decides the reason given for a
  // missing model. Sizes are told in decimal units: 2352361856 bytes is 2.35 GB, shown as 2.4 GB.
  slot_->models = {voice::Model{"transcribe-2.0-nano", "small.gguf", "", "", 528000000},
                   voice::Model{"transcribe-2.0", "large.gguf", "https://models.example/large.gguf",
                                std::string(64, 'a'), 2352361856}};
  app_->prefs().edit([](prefs::Prefs& p) {
    p.voice.model = "transcribe-2.0";
    p.voice.language = "xx";  // not one: "en" is in force
    p.voice.mic = "USB";
  });
  fs::create_directories(root_ / "data" / "voice");
  std::ofstream(root_ / "data" / "voice" / "small.gguf") << std::string(10, 'x');  // not whole
  // The list is built from voice::LANGUAGES, so a new language does not break the test. Comparing
  // the dumped text fixes the order of the fields as well as their values.
  std::string languages;
  for (auto code : voice::LANGUAGES) languages += (languages.empty() ? "\"" : ",\"") + std::string(code) + "\"";
  EXPECT_EQ(dictate::status(*app_).dump(),
            R"({"state":"needs-model","reason":"Voice input needs a one-time download of the speech model (2.4 GB).",)"
            R"("fix":"","micAsk":false,"settings":{"on":true,"key":"Mod+KeyD","mode":"toggle",)"
            R"("model":"transcribe-2.0","mic":"USB","language":"en"},"models":[{"id":"transcribe-2.0-nano",)"
            R"("bytes":528000000,"ready":false},{"id":"transcribe-2.0","bytes":2352361856,"ready":false}],)"
            R"("languages":[)" + languages + R"(],"downloading":null})");

  // A build that names no address says so plainly.
  app_->prefs().edit([](prefs::Prefs& p) { p.voice.model = "transcribe-2.0-nano"; });
  EXPECT_EQ(dictate::status(*app_)["reason"],
            "Voice input needs the speech model, and this build of Ombrel names no address to "
            "download it from.");

  // The model is still missing at this point, so a denied microphone takes precedence over
  // "needs-model".
  platform::audio::record_mic_permission(platform::audio::Permission::Denied);
  auto denied = dictate::status(*app_);
  EXPECT_EQ(denied["state"], "denied");
  EXPECT_EQ(denied["fix"], "mic-denied");
  EXPECT_NE(denied["reason"], "");
}

TEST(Checks, ShortcutTexts) {
  // A shortcut is parts joined by "+", none of them empty, with no space or non-ASCII letter. The
  // length limit is 60: "Mod+" with 56 letters just fits, and 61 letters do not.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"Mod+KeyD", true},         {"Mod+Shift+Space", true}, {"", false},
      {"Mod+", false},            {"Mod++KeyD", false},      {"+KeyD", false},
      {"Mod+Key D", false},       {"Mod+KeyÄ", false},       {std::string(60, 'a'), true},
      {std::string(61, 'a'), false}, {"Mod+" + std::string(56, 'K'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(dictate::key_ok(c.text), c.ok) << c.text;
}

TEST(Checks, FedBytesAsSamples) {
  // The pairs are read low byte first: 00 80 is -32768, FF 7F is 32767 and 01 00 is 1. Each is
  // divided by 32768, so the last gives 3.0517578125e-05.
  const unsigned char bytes[] = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x05};
  auto samples = dictate::feed_samples(bytes);
  ASSERT_EQ(samples.size(), 3u);  // the lone last byte is left out
  EXPECT_EQ(samples[0], -1.0f);
  EXPECT_EQ(samples[1], 32767.0f / 32768.0f);
  EXPECT_EQ(samples[2], 3.0517578125e-05f);
}

TEST(Checks, EventsAsPagesReadThem) {
  dictate::VoiceEvent line{7, "line", "Hello.", "", 0, 120, 980};
  EXPECT_EQ(dictate::to_json(line).dump(),
            R"({"session":7,"kind":"line","text":"Hello.","code":"","level":0.0,"startMs":120,"endMs":980})");
  // Times that are not set leave their keys out, while empty texts stay as "". The level 0.5 is
  // exact in binary, so it prints without a tail of digits.
  dictate::VoiceEvent level{8, "level", "", "", 0.5f, {}, {}};
  EXPECT_EQ(dictate::to_json(level).dump(), R"({"session":8,"kind":"level","text":"","code":"","level":0.5})");
}

}  // namespace
