// The terminal settings commands through the app's dispatcher from the real
// view labels: who may ask, the patch rules by table, and the event every
// change sends, also when another program rewrote the file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "helper/tests/support.h"
#include "helper/keeper.h"
#include "kept/neighbours.h"
#include "settings/store.h"
#include "card_term/tests/support.h"
#include "card_term/view.h"
#include "term_settings/term_settings.h"

namespace {

using namespace term_test;
using helper_test::eventually;

// Records each event in order of arrival, under a mutex because the watch may send from a thread
// of its own. The function from emit() points back at this object, which therefore has to outlive
// every watch that was given it.
struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, json>> seen;
  term_settings::Emit emit() {
    return [this](const std::string& event, const json& payload) {
      std::lock_guard lock(mu);
      seen.emplace_back(event, payload);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
};

// Members are destroyed in reverse order, so the watch goes before the store it reads and the
// events it writes to. Keep it declared last.
struct SettingsTest : ::testing::Test {
  helper_test::Place place;
  Pages pages;
  Events events;
  fs::path file;
  std::shared_ptr<vsl_settings::Store> store;
  vsl_settings::Watch watch;

  // Prepares the folder and the store but manages nothing yet. A test sees the app without a store
  // until it calls open().
  void SetUp() override {
    pages.app = make_app(place.root / "app");
    file = place.root / "settings" / "config.json";
    fs::create_directories(file.parent_path());
    store = std::make_shared<vsl_settings::Store>(file, place.root / "settings" / "older" / "config.json");
  }
  // The managed store belongs to the whole process, so it is taken back here; otherwise the next
  // test would find this one's store and a sender pointing at a destroyed Events. Assigning the
  // empty handle also drops the running watch.
  void TearDown() override {
    watch = term_settings::manage(nullptr, {});
    card_term::close(pages.app, "the test ended");
  }
  // The short interval lets a rewrite of the file by another program show within a few tens of
  // milliseconds.
  void open() { watch = term_settings::manage(store, events.emit(), std::chrono::milliseconds(20)); }
  // Does not look at whether the call succeeded: for a refused patch the value is the error text
  // instead of the view.
  json set(const json& patch) { return pages.call(kDrawerTerm, "term_settings_set", {{"patch", patch}}).value; }
};

TEST_F(SettingsTest, OnlyTheTerminalViewsMayAsk) {
  open();
  const char* only = "Only Ombrel's own terminal pages may ask this.";
  // The last caller carries the drawer terminal's label but a server's address, so the label alone
  // must not be enough.
  for (const auto& caller : {kScreens, kServerPage, desktop_main::Caller{"main", "drawer-term", kServer + "/"}}) {
    EXPECT_EQ(pages.refusal(caller, "term_settings_get"), only) << caller.webview;
    EXPECT_EQ(pages.refusal(caller, "term_settings_set", {{"patch", json::object()}}), only);
    EXPECT_EQ(pages.refusal(caller, "term_open_link", {{"url", "https://a.example/"}}), only);
  }
  // The card's view passes the page check and is stopped by the next one, for want of a card. An
  // accepted call gives "" as its refusal, as the drawer's does below.
  EXPECT_EQ(pages.refusal(kCardTerm, "term_settings_get"), "No card terminal is open.");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_settings_set", {{"patch", json::object()}}), "No card terminal is open.");
  EXPECT_EQ(pages.refusal(kDrawerTerm, "term_settings_get"), "");

  // The card's view may once a card is shown.
  pages.app->keeper.set(helper::Keeper::service(place.home, place.log, {}));
  ASSERT_TRUE(pages.call(kServerPage, "card_term_show",
                         {{"card", "web#1"}, {"area", rect(0, 0, 9, 9)}, {"clip", rect(0, 0, 9, 9)}}).ok);
  EXPECT_EQ(pages.refusal(kCardTerm, "term_settings_get"), "");
}

// open() is left out on purpose. Reading falls back to normalising an empty object, while setting
// has nowhere to save.
TEST_F(SettingsTest, BeforeTheStoreIsOpenTheDefaultsAnswer) {
  auto a = pages.call(kDrawerTerm, "term_settings_get");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["settings"],
            (json{{"active_profile", "Default"},
                  {"cursor", "block"},
                  {"default_font_face", "GohuFont uni14 Nerd Font Mono"},
                  {"font_face", "GohuFont uni14 Nerd Font Mono"},
                  {"font_size_px", 14},
                  {"profiles", {{{"name", "Default"}}, {{"name", "Zsh"}, {"shell", "/bin/zsh"}}, {{"name", "Bash"}, {"shell", "/bin/bash"}}}}}));
  // A JSON object lists its members in key order, so the expected names are alphabetical whatever
  // order the command adds them in.
  std::vector<std::string> keys;
  for (auto& [k, v] : a.value["meta"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cursors", "font_default", "font_max", "font_min",
                                            "fonts", "image_max_bytes", "path"}));
  // The patch itself is valid, so the refusal can only come from the missing store, which is
  // checked after the patch.
  EXPECT_EQ(pages.refusal(kDrawerTerm, "term_settings_set", {{"patch", {{"cursor", "bar"}}}}),
            "The terminal's settings are not open in this app.");
  EXPECT_EQ(events.count(), 0u);
}

// The pages' limit on one inline image is the app's setting, 256 MiB unless
// OMBREL_TERM_IMAGE_MAX_BYTES gives a whole number above 0.
TEST_F(SettingsTest, TheImageLimitIsASetting) {
  // The variable is read afresh on each call, so changing it between rows takes effect. "1048576"
  // is taken as it stands; "0" is a number but not above 0, "12x" has a rest after its digits, and
  // "" and "-5" give no number at all. The last four fall back to 268435456 bytes, as the unset
  // variable does.
  const std::pair<const char*, std::uint64_t> rows[] = {
      {nullptr, 256u << 20}, {"1048576", 1048576}, {"0", 256u << 20},
      {"12x", 256u << 20},   {"", 256u << 20},     {"-5", 256u << 20},
  };
  for (auto [text, want] : rows) {
    if (text)
      ::setenv("OMBREL_TERM_IMAGE_MAX_BYTES", text, 1);
    else
      ::unsetenv("OMBREL_TERM_IMAGE_MAX_BYTES");
    auto a = pages.call(kDrawerTerm, "term_settings_get");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["meta"]["image_max_bytes"], want) << (text ? text : "unset");
  }
  ::unsetenv("OMBREL_TERM_IMAGE_MAX_BYTES");
}

// The rows run in order against one store and one file, so each accepted patch stays in force for
// the rows after it. The check after the loop relies on that: the last row to set a cursor leaves
// "bar".
TEST_F(SettingsTest, PatchesFollowTheRules) {
  open();
  struct Case {
    json patch;
    std::string error;  // "" for an accepted patch
    json stored = nullptr;  // member name and stored value when accepted
  } cases[] = {
      {json::array(), "That is not a change of settings."},
      {"cursor", "That is not a change of settings."},
      {{{"theme", "dark"}}, "Ombrel does not change theme."},
      {{{"a", 1}, {"cursor", 5}}, "Ombrel does not change a."},
      {{{"cursor", 5}, {"zzz", 1}}, "That is not a value for cursor."},
      {{{"font_size_px", 12.5}}, "That is not a value for font_size_px."},
      {{{"font_size_px", json::parse("1e1")}}, "That is not a value for font_size_px."},
      {{{"font_size_px", json::parse("18446744073709551615")}}, "That is not a value for font_size_px."},
      {{{"cursor", "   "}}, "That is not a value for cursor."},
      {{{"font_face", std::string(401, 'f')}}, "That is not a value for font_face."},
      {{{"active_profile", ""}}, "That is not a value for active_profile."},
      {{{"profiles", json::array()}}, "That is not a value for profiles."},
      {{{"profiles", {json::object()}}}, "That is not a value for profiles."},
      {{{"profiles", {{{"shell", "/bin/sh"}}}}}, "That is not a value for profiles."},
      {{{"profiles", {{{"name", "A"}, {"env", "x"}}}}}, "That is not a value for profiles."},
      {{{"profiles", {{{"name", "A"}, {"cwd", std::string(4097, 'c')}}}}}, "That is not a value for profiles."},
      {{{"profiles", {{{"name", 7}}}}}, "That is not a value for profiles."},
      {{{"font_size_px", -5}}, "", {{"font_size_px", 10}}},
      {{{"font_size_px", 99}}, "", {{"font_size_px", 36}}},
      {{{"cursor", "beam"}}, "", {{"cursor", "block"}}},
      {{{"cursor", "bar"}}, "", {{"cursor", "bar"}}},
      {{{"font_face", std::string(400, 'f')}}, "", {{"font_face", std::string(400, 'f')}}},
      {{{"profiles", {{{"name", "Mine"}, {"shell", "/bin/sh"}, {"cwd", "/tmp"}}}}}, "",
       {{"profiles", {{{"name", "Mine"}, {"shell", "/bin/sh"}, {"cwd", "/tmp"}}}}}},
  };
  for (const auto& c : cases) {
    const auto before = events.count();
    // A missing file counts as empty text, so the comparison after a refusal also catches a file
    // that the refused patch wrote.
    const std::string text = fs::exists(file) ? helper_test::read_text(file) : "";
    auto a = pages.call(kDrawerTerm, "term_settings_set", {{"patch", c.patch}});
    if (!c.error.empty()) {
      EXPECT_FALSE(a.ok) << c.patch;
      EXPECT_EQ(a.value, c.error) << c.patch;
      EXPECT_EQ(fs::exists(file) ? helper_test::read_text(file) : "", text) << c.patch;
      EXPECT_EQ(events.count(), before) << c.patch;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.patch << " " << a.value;
    for (auto& [key, value] : c.stored.items()) {
      // The answer and a fresh load must agree on the normalised value, not the one sent: -5 is
      // stored as 10, and "beam" as "block".
      EXPECT_EQ(a.value[key], value) << c.patch;
      EXPECT_EQ(store->load()[key], value) << c.patch;
    }
    EXPECT_TRUE(a.value.contains("default_font_face"));
    // One change from a page is one event, never reported again by the watcher.
    EXPECT_EQ(events.count(), before + 1) << c.patch;
  }
  // An empty patch is saved all the same, answers the view and tells the pages.
  const auto before = events.count();
  auto view = set(json::object());
  EXPECT_EQ(view["cursor"], "bar");
  EXPECT_EQ(events.count(), before + 1);
  // The event carries no settings, only null, so a page has to ask for them again.
  EXPECT_EQ(events.seen.back(), (std::pair<std::string, json>{"ombrel:term-settings", nullptr}));
}

TEST_F(SettingsTest, AChangeByAnotherProgramReachesThePages) {
  open();
  set({{"cursor", "underline"}});
  // Counted after the page's own change, so that its event is not taken for the other program's.
  const auto before = events.count();
  // Writes a new file beside the old one and renames it over, so the watch never reads a
  // half-written file. The single quotes hand the script unchanged to a second shell, where each
  // backslash and quote becomes a plain quote, giving {"cursor": "bar"}. The paths stand unquoted
  // and must hold no spaces.
  const std::string command =
      "sh -c 'printf %s \"{\\\"cursor\\\": \\\"bar\\\"}\" > " + file.string() + ".new && mv " +
      file.string() + ".new " + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(eventually([&] { return events.count() == before + 1; }));
  EXPECT_EQ(events.seen.back().first, "ombrel:term-settings");
  auto a = pages.call(kDrawerTerm, "term_settings_get");
  EXPECT_EQ(a.value["settings"]["cursor"], "bar");
}

// The app hands the managed settings to the kept shells, which start with
// the active profile and show its cursor.
TEST_F(SettingsTest, TheKeptShellsReadTheManagedSettings) {
  // With no store managed this gives none, yet the kept shells still answer with the default
  // cursor.
  EXPECT_EQ(term_settings::settings(), std::nullopt);
  // Hands over the function, not a copy of the settings. It looks up the managed store on each
  // call, so the open() further down needs no second hand-over.
  kept::set_neighbours(kept::Neighbours{.settings = term_settings::settings});
  EXPECT_EQ(kept::terminal_settings()["cursor"], "block");
  open();
  set({{"cursor", "bar"}, {"profiles", {{{"name", "work"}, {"shell", "/bin/sh -l"}}}}, {"active_profile", "work"}});
  EXPECT_EQ(term_settings::settings()->at("cursor"), "bar");
  EXPECT_EQ(kept::terminal_settings()["cursor"], "bar");
  EXPECT_EQ(kept::terminal_settings()["active_profile"], "work");
  // The neighbours outlive the test, so they are emptied again for the tests that follow.
  kept::set_neighbours({});
}

}  // namespace
