// The dictation page commands through the dispatcher, as a server's pages
// call them.
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bridge/guards.h"
#include "dictate/tests/call.h"
#include "dictate/tests/rig.h"

namespace {

using namespace dictate_test;
using desktop_main::Caller;

const Caller kMain{"main", "main", kOrigin + "/"};
const Caller kPage1{"page-1", "page-1", kOrigin + "/notes"};
// Has the same window label as kMain, so a refusal of this caller can come only from its origin.
const Caller kStranger{"main", "main", "https://elsewhere.example/"};

// sodium_base64_ENCODED_LEN counts the closing NUL, which the last resize drops: 4 bytes give a
// buffer of 9 and a text of 8. sodium_init answers 1 when it has already run, so only a negative
// value is a failure, and that gives an empty text.
std::string base64(const std::vector<unsigned char>& bytes) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct Commands : Rig {
  Pager pager;
  void SetUp() override {
    Rig::SetUp();
    pager.app = app_;
  }
  std::pair<bool, nlohmann::json> call(const std::string& command, const Caller& caller,
                                       nlohmann::json args = nlohmann::json::object()) {
    return pager.call(command, caller, std::move(args));
  }
  using Ok = std::pair<bool, nlohmann::json>;
  static Ok fails(const char* text) { return {false, text}; }
};

// Each row but the last breaks two settings that are neighbours in the checking order, and expects
// the refusal of the earlier one. Together they fix the order key, mode, model, language, mic. The
// last row pairs a microphone name in the wrong case with a valid "on", which must not be stored
// either.
TEST_F(Commands, SettingsAreCheckedInOrderAndNothingChangesUntilAllPass) {
  const auto before = app_->prefs().load().voice;
  struct Case {
    nlohmann::json args;
    const char* refusal;
  } cases[] = {
      {{{"key", "Mod++KeyD"}, {"mode", "Toggle"}}, "Not a key Ombrel can use."},
      {{{"mode", "Toggle"}, {"model", "nope"}}, "Not a way to use the key."},
      {{{"model", "nope"}, {"language", "xx"}}, "Not a speech model Ombrel knows."},
      {{{"language", "xx"}, {"mic", "Nowhere"}}, "Not a language Ombrel can write down."},
      {{{"mic", "desk microphone"}, {"on", false}}, "That microphone is not connected."},
  };
  Standin running;
  // A dictation of page-1 runs during the refused calls, so a voice_set that cancelled before it
  // had checked everything would show up here.
  hold_dictation(5, owner("page-1"), running);
  for (const auto& c : cases) {
    EXPECT_EQ(call("voice_set", kMain, c.args), fails(c.refusal)) << c.args.dump();
    EXPECT_EQ(app_->prefs().load().voice, before);
  }
  EXPECT_FALSE(running.cancelled());

  // All good: another page's dictation is cancelled, the huddle left alone.
  Standin lines;
  hold_huddle(6, owner("page-2"), lines);
  auto [ok, answer] = call("voice_set", kMain,
                           {{"on", false}, {"key", "Mod+Shift+Space"}, {"mode", "hold"}, {"mic", "Desk Microphone"},
                            {"language", "de"}, {"model", nullptr}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_TRUE(running.cancelled());
  EXPECT_FALSE(lines.cancelled());
  EXPECT_EQ(answer["settings"], nlohmann::json::parse(R"({"on":false,"key":"Mod+Shift+Space","mode":"hold",)"
                                                      R"("model":"transcribe-2.0-nano","mic":"Desk Microphone",)"
                                                      R"("language":"de"})"));
  // null leaves the microphone; the empty text clears it.
  EXPECT_EQ(call("voice_set", kMain, {{"mic", nullptr}}).second["settings"]["mic"], "Desk Microphone");
  // An empty text is answered as null, not as "", so pages see one form for no chosen microphone.
  EXPECT_EQ(call("voice_set", kMain, {{"mic", ""}}).second["settings"]["mic"], nullptr);
  EXPECT_EQ(call("voice_set", kStranger, {{"on", true}}), fails(bridge::kNotOurPage));
}

TEST_F(Commands, FedSoundIsCheckedThenPushedToTheCallersOwnFedSession) {
  // The test keeps its own pointer to the ring inside the Feed, so it can read the samples that
  // the command pushed.
  auto ring = std::make_shared<voice::engine::Fed>(16000);
  Standin fed;
  hold_huddle(40, owner("main"), fed, voice::Feed(ring));
  auto feed = [&](const std::string& pcm, std::uint32_t session = 40, const Caller& caller = kMain) {
    return call("voice_feed", caller, {{"session", session}, {"pcm", pcm}});
  };

  // Two little-endian pairs at the ends of the range: 00 80 is -32768 and becomes -1.0, FF 7F is
  // 32767 and becomes 32767/32768.
  EXPECT_EQ(feed(base64({0x00, 0x80, 0xFF, 0x7F})), Ok(true, true));
  ASSERT_EQ(ring->write.load(), 2u);
  EXPECT_EQ(ring->ring[0], -1.0f);
  EXPECT_EQ(ring->ring[1], 32767.0f / 32768.0f);

  EXPECT_EQ(feed(""), Ok(true, true));  // no samples
  EXPECT_EQ(ring->write.load(), 2u);
  EXPECT_EQ(feed(base64({1, 2, 3})), fails(dictate::kOddBytes));
  EXPECT_EQ(feed(base64({1})), fails(dictate::kOddBytes));
  EXPECT_EQ(feed("AAE"), fails(dictate::kNotBase64));   // padding missing
  // Three characters carry 18 bits for 16 bits of data. F is 5, binary 000101, so its low two bits
  // are 01 where they must be 00; E, binary 000100, would pass.
  EXPECT_EQ(feed("AAF="), fails(dictate::kNotBase64));  // stray bits in the last character
  EXPECT_EQ(feed("AA-_"), fails(dictate::kNotBase64));  // not the standard alphabet
  EXPECT_EQ(feed("AA E"), fails(dictate::kNotBase64));

  // The largest accepted text: 512000 characters / 4 * 3 = 384000 bytes, which is 192000 samples.
  const std::string most(512000, 'A');  // 384000 bytes of silence
  EXPECT_EQ(feed(most), Ok(true, true));
  EXPECT_EQ(ring->write.load(), 2u + 192000u);
  EXPECT_EQ(feed(most + "A"), fails(dictate::kTooMuchSound));
  EXPECT_EQ(feed(std::string(512001, '*')), fails(dictate::kTooMuchSound));  // refused before decoding

  // Not the caller's, not a fed session, not a session at all: false.
  EXPECT_EQ(feed("AAA=", 40, kPage1), Ok(true, false));
  EXPECT_EQ(feed("AAA=", 41), Ok(true, false));
  EXPECT_EQ(feed("AAA=", 40, kStranger), fails(bridge::kNotOurPage));
  Standin lines;
  // This huddle belongs to the caller but has no Feed, so ownership alone does not make a session
  // accept sound.
  hold_huddle(42, owner("main"), lines);
  EXPECT_EQ(feed("AAA=", 42), Ok(true, false));
  EXPECT_EQ(call("voice_feed", kMain, {{"session", -1}, {"pcm", ""}}).first, false);  // not a u32
}

TEST_F(Commands, FedSessionsStartAtRatesFrom16000To192000AndEndByTheirOwnerOnly) {
  install_model();
  for (std::uint32_t rate : {15999u, 192001u, 0u})
    EXPECT_EQ(call("voice_feed_start", kMain, {{"rate", rate}}), fails(dictate::kBadRate)) << rate;
  // The rate is bad as well, so this answer shows that the page is checked before the rate.
  EXPECT_EQ(call("voice_feed_start", kStranger, {{"rate", 15999}}), fails(bridge::kNotOurPage));
  // Starting from 0 makes the loop also check that the first id is not 0; the second must differ
  // from the first.
  std::uint32_t last = 0;
  for (std::uint32_t rate : {16000u, 192000u}) {
    auto [ok, id] = call("voice_feed_start", kMain, {{"rate", rate}});
    ASSERT_TRUE(ok) << id;
    ASSERT_TRUE(id.is_number_unsigned());
    EXPECT_NE(id.get<std::uint32_t>(), last);
    last = id.get<std::uint32_t>();
  }
  // A stop from a page that does not own the session still answers null. The empty feed after it
  // shows that the session lives on, without adding samples.
  EXPECT_EQ(call("voice_stop", kPage1, {{"session", last}}), Ok(true, nullptr));
  EXPECT_EQ(call("voice_feed", kMain, {{"session", last}, {"pcm", ""}}), Ok(true, true));
  EXPECT_EQ(call("voice_cancel", kMain, {{"session", last}}), Ok(true, nullptr));
  EXPECT_EQ(call("voice_feed", kMain, {{"session", last}, {"pcm", ""}}), Ok(true, false));
  EXPECT_EQ(pages_.kinds("main", last), "ended");
}

// The paused field names the dictation that holds the huddle back. While it is set, a wish to hear
// is kept but not acted on, and dictation_ended with the same id, 77, carries it out.
TEST_F(Commands, HearingWhilePausedSendsPausedAndKeepsTheWishForTheResume) {
  Standin lines;
  hold_huddle(50, owner("page-1"), lines);
  {
    std::lock_guard lock(slot_->inner_mu);
    slot_->inner.paused = 77;
  }
  lines.flags.hearing->store(false);
  EXPECT_EQ(call("voice_lines_hear", kPage1, {{"session", 50}, {"on", true}}), Ok(true, nullptr));
  EXPECT_EQ(pages_.kinds("page-1", 50), "paused");
  EXPECT_FALSE(lines.hearing());
  // Another page's "off" is answered null like a real one, but must not replace the kept wish;
  // hearing() turning true after the resume proves that.
  EXPECT_EQ(call("voice_lines_hear", kMain, {{"session", 50}, {"on", false}}), Ok(true, nullptr));  // not its own
  slot_->dictation_ended(77);
  EXPECT_EQ(pages_.kinds("page-1", 50), "paused resumed");
  EXPECT_TRUE(lines.hearing());
  EXPECT_EQ(call("voice_lines_hear", kPage1, {{"session", 50}, {"on", false}}), Ok(true, nullptr));
  EXPECT_FALSE(lines.hearing());
  EXPECT_EQ(pages_.kinds("page-1", 50), "paused resumed");
}

TEST_F(Commands, StatusMicrophonesAndTheDownloadsCancelFlag) {
  auto [ok, status] = call("voice_status", kPage1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(status["state"], "needs-model");
  EXPECT_EQ(status["settings"]["model"], "transcribe-2.0-nano");
  EXPECT_EQ(call("voice_microphones", kMain), Ok(true, nlohmann::json::array({"Desk Microphone"})));
  EXPECT_EQ(call("voice_status", kStranger), fails(bridge::kNotOurPage));

  EXPECT_EQ(call("voice_download_cancel", kStranger), fails(bridge::kNotOurPage));
  EXPECT_FALSE(slot_->cancel.load());
  // The flag goes up even though no download is running, and the caller is not told the
  // difference. The check above shows that a refused caller leaves it down.
  EXPECT_EQ(call("voice_download_cancel", kMain), Ok(true, nullptr));
  EXPECT_TRUE(slot_->cancel.load());
}

// The desktop's sound input settings: the first settings program installed,
// or the system's words for a missing program when none is.
TEST_F(Commands, TheSoundInputSettingsOpenInTheFirstSettingsProgramInstalled) {
  const char* build = std::getenv("OMBREL_BUILD_DIR");
  ASSERT_TRUE(build);
  const fs::path fake = fs::path(build) / "tests/fakes/opener/opener";
  const fs::path opened = root_ / "opened";
  setenv("OMBREL_FAKE_OPENER_LOG", opened.c_str(), 1);
  unsetenv("OMBREL_FAKE_OPENER_STATUS");
  const fs::path bin = root_ / "bin", more = root_ / "more";
  fs::create_directories(bin);
  fs::create_directories(more);
  // Puts an empty entry between the two folders. Both folders are still empty at the first call,
  // so the search has to end in the missing-file answer.
  slot_->settings_path = bin.string() + "::" + more.string();
  EXPECT_EQ(call("voice_open_settings", kMain, {{"code", "no-mic"}}),
            fails("No such file or directory"));
  // The links are not removed between rows, so each program must win over those installed before
  // it. The choice goes by program and not by folder: gnome-control-center in the second folder
  // beats kcmshell5 in the first.
  struct Case {
    fs::path folder;
    const char* program;
    const char* line;
  } cases[] = {
      {more, "pavucontrol", "\"--tab=4\"\n"},
      {bin, "kcmshell5", "\"kcm_pulseaudio\"\n"},
      {more, "gnome-control-center", "\"sound\"\n"},
  };
  for (const auto& c : cases) {
    fs::create_symlink(fake, c.folder / c.program);
    // Clears the line of the previous row, or the wait below would end at once on old text. That
    // wait lasts at most 500 * 10 ms, 5 s.
    fs::remove(opened);
    EXPECT_EQ(call("voice_open_settings", kMain, {{"code", "mic-denied"}}), Ok(true, nullptr))
        << c.program;
    // The program runs on by itself; its line comes once it has started.
    for (int i = 0; i < 500 && slurp(opened).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slurp(opened), c.line) << c.program;
  }
  EXPECT_EQ(call("voice_open_settings", kMain, {{"code", "Mic-denied"}}), fails("Not a voice error."));
  EXPECT_EQ(call("voice_open_settings", kStranger, {{"code", "mic-denied"}}),
            fails(bridge::kNotOurPage));
  // A program that is there but cannot run answers the system's words.
  fs::remove(more / "gnome-control-center");
  // The link is removed beforehand because writing through it would overwrite the fake opener
  // itself. The execute permission lets the start get as far as the file's format, and kcmshell5,
  // still installed, is not tried in its place.
  std::ofstream(more / "gnome-control-center") << "not a program";
  fs::permissions(more / "gnome-control-center", fs::perms::owner_all);
  EXPECT_EQ(call("voice_open_settings", kMain, {{"code", "other"}}), fails("Exec format error"));
}

}  // namespace
