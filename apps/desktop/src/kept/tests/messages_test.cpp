// The drawer's messages and the views' layout commands by one table of
// sizes, shapes and limits, through the app's dispatcher; the events they
// send, watched as they leave.
#include <gtest/gtest.h>

#include "app/other.h"
#include "helper/keeper.h"
#include "kept/drawer.h"
#include "kept/drawer_state.h"
#include "kept/messages.h"
#include "support.h"

namespace {

using namespace kept_test;

// The two callers share window and view labels and differ only in their address, so a different
// answer to the same command can come only from the address.
const desktop_main::Caller kServerPage{"main", "main", "https://one.test/cards"};
const desktop_main::Caller kOtherServer{"main", "main", "https://two.test/cards"};

// Equality lets a whole run of events be compared as one vector, order included. The printed
// payload is cut at 200 bytes because a workspace here can reach half a megabyte.
struct Event {
  std::string target, event;
  json payload;
  friend bool operator==(const Event&, const Event&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Event& e) {
    return o << e.target << " " << e.event << " " << e.payload.dump().substr(0, 200);
  }
};

// A JSON value whose compact text is exactly `size` bytes: {"k":"xxx..."} plus `extra`.
json sized(std::size_t size, json base) {
  // The empty pad goes in first so that its key, quotes and comma are counted.
  // {"lines":[],"pad":""} is 21 bytes, so a size of 262144 adds 262123 letters, none of which
  // needs escaping. The size must be at least that of the padded base, or the unsigned subtraction
  // wraps.
  base["pad"] = "";
  std::size_t now = json(base).dump().size();
  base["pad"] = std::string(size - now, 'x');
  return base;
}

class Messages : public KeptTest {
 protected:
  void SetUp() override {
    KeptTest::SetUp();
    // LIVE is a global that outlives the fixture. Left true by an earlier test, it would make a
    // repeated workspace count as already sent in this run.
    kept::LIVE = false;
    card = kept::ShownCard{"web#1", "https://one.test"};
    // A second server is registered beside the first, so kOtherServer is refused as the wrong
    // server of the app and not as an unknown address.
    app->others.with([this](std::vector<app::Other>& o) {
      o.push_back(app::Other{std::nullopt, "https://two.test", "Two",
                             helper::Keeper::service(root / "two", root / "two.log", {})});
    });
    // The tap holds this fixture's address and writes under the lock that take() uses, so an event
    // may arrive from another thread while a test reads the list.
    kept::tap_events_for_tests([this](const std::string& t, const std::string& e, const json& p) {
      std::lock_guard l(mu);
      events.push_back({t, e, p});
    });
  }
  void TearDown() override {
    // The tap goes first: it points into this fixture, and whatever closing the drawer view sends
    // must no longer land in its list. The view is closed while the app still stands, before the
    // base fixture takes it down.
    kept::tap_events_for_tests({});
    kept::close_drawer_view(*app);
    kept::LIVE = false;
    KeptTest::TearDown();
  }
  // Taking empties the list, so each check sees only the events sent since the one before. A test
  // that skips a take finds the older events in its next comparison.
  std::vector<Event> take() {
    std::lock_guard l(mu);
    return std::exchange(events, {});
  }
  // The smallest workspace these tests send that is accepted. Rows alter one field of it at a
  // time, so a refusal can be traced to that field.
  json workspace() {
    return {{"version", 3}, {"layout", {{"tabs", json::array()}}}, {"terminals", json::array()},
            {"computers", json::array()}, {"here", "ab-12"}};
  }
  std::vector<Event> events;
};

TEST_F(Messages, ShapesSizesAndLimitsByTable) {
  const json ok = {{"ok", nullptr}};
  auto err = [](const char* t) { return json{{"err", t}}; };
  const char* remote_bad = "That is not what the drawer's remote panes need.";
  const char* not_ws = "That is not a terminal workspace.";
  const char* not_order = "That is not an order for a terminal.";
  json lines = {{"lines", json::array()}};
  auto ws = [&](const char* key, json v) {
    json w = workspace();
    w[key] = std::move(v);
    return w;
  };
  json open_order = {{"what", "open"}, {"machine", "ab12"}, {"kind", "shell"}};
  // One list at the limit of 24 terminals and one just past it. The ids are all the same, so
  // repeats count towards the limit and are not refused themselves.
  std::vector<std::string> ids24(24, "abc-123"), ids25(25, "abc-123");

  // The rows share one app and run from top to bottom, so their order matters. kept_order is first
  // refused because the workspaces tried before it were all refused and none is held; after the
  // accepted ones the same order passes. Moving a workspace row changes what later rows expect.
  struct Row {
    desktop_main::Caller caller;
    std::string command;
    json args;
    json want;
  } rows[] = {
      {kOtherServer, "drawer_remote", {{"remote", lines}}, err("The drawer shows the terminals of the app's first Ombrel.")},
      {kDrawerView, "drawer_remote", {{"remote", lines}}, err("Only the page in Ombrel's window may ask this.")},
      {kServerPage, "drawer_remote", {{"remote", lines}}, ok},
      {kServerPage, "drawer_remote", {{"remote", {{"lines", json::object()}}}}, err(remote_bad)},
      {kServerPage, "drawer_remote", {{"remote", {{"lines", json::array()}, {"token", 5}}}}, err(remote_bad)},
      {kServerPage, "drawer_remote", {{"remote", {{"lines", json::array()}, {"realtime", {{"url", "u"}}}}}}, err(remote_bad)},
      {kServerPage, "drawer_remote", {{"remote", sized(262144, lines)}}, ok},
      {kServerPage, "drawer_remote", {{"remote", sized(262145, lines)}}, err("That is too large for the drawer's remote panes.")},
      {kServerPage, "drawer_workspace", {{"workspace", ws("version", 2.5)}}, err(not_ws)},
      {kServerPage, "drawer_workspace", {{"workspace", ws("version", -1)}}, err(not_ws)},
      {kServerPage, "drawer_workspace", {{"workspace", ws("here", "")}}, err(not_ws)},
      {kServerPage, "drawer_workspace", {{"workspace", ws("here", std::string(65, 'h'))}}, err(not_ws)},
      {kServerPage, "drawer_workspace", {{"workspace", ws("layout", {{"tabs", json::object()}})}}, err(not_ws)},
      {kServerPage, "drawer_workspace", {{"workspace", sized(524289, workspace())}}, err("That terminal workspace is too large.")},
      {kDrawerView, "kept_order", {{"order", open_order}}, err("The server's page has not handed over the workspace yet.")},
      {kServerPage, "drawer_workspace", {{"workspace", ws("here", std::string(64, 'h'))}}, ok},
      {kServerPage, "drawer_workspace", {{"workspace", sized(524288, workspace())}}, ok},
      {kCardView, "kept_order", {{"order", open_order}}, err("Only the drawer may ask this.")},
      {kDrawerView, "kept_order", {{"order", open_order}}, ok},
      {kDrawerView, "kept_order", {{"order", {{"what", "open"}, {"machine", "ab12"}, {"kind", "Shell"}}}}, err(not_order)},
      {kDrawerView, "kept_order", {{"order", {{"what", "opened"}, {"machine", "ab12"}, {"kind", "shell"}}}}, err(not_order)},
      {kDrawerView, "kept_order", {{"order", {{"what", "open"}, {"machine", "abg"}, {"kind", "shell"}}}}, err(not_order)},
      {kDrawerView, "kept_order", {{"order", sized(1024, {{"what", "close"}, {"terminal", "1"}})}}, ok},
      {kDrawerView, "kept_order", {{"order", sized(1025, {{"what", "close"}, {"terminal", "1"}})}}, err(not_order)},
      {kDrawerView, "kept_remote_want", {{"terminals", ids24}}, ok},
      {kDrawerView, "kept_remote_want", {{"terminals", ids25}}, err("Those are not terminals.")},
      {kDrawerView, "kept_remote_want", {{"terminals", json::array({"a_b"})}}, err("Those are not terminals.")},
      {kDrawerView, "kept_remote_want", {{"terminals", json::array()}, {"ask", sized(1025, json::object())}}, err("That ask is too large.")},
      {kCardView, "kept_remote", json::object(), err("Only the drawer may ask this.")},
      {kDrawerView, "kept_carried", {{"computer", "a_b"}}, err("That is not a computer.")},
      {kCardView, "kept_layout", {{"layout", sized(65536, json::object())}}, ok},
      {kDrawerView, "kept_layout", {{"layout", sized(65536, json::object())}}, ok},
      {kDrawerView, "kept_layout", {{"layout", sized(65537, json::object())}}, err("That layout is too large.")},
      {kCardView, "kept_workspace_write", {{"layout", nullptr}, {"version", 1}, {"waiting", false}}, err("Only the drawer may ask this.")},
      {kDrawerView, "kept_workspace_write", {{"layout", {{"tabs", json::array()}, {"other", 1}}}, {"version", 1}, {"waiting", false}}, err("That is not a layout of tabs.")},
      {kDrawerView, "kept_workspace_write", {{"layout", {{"tabs", json::object()}}}, {"version", 1}, {"waiting", false}}, err("That is not a layout of tabs.")},
      {kDrawerView, "kept_workspace_write", {{"layout", nullptr}, {"version", 1}, {"waiting", true}}, ok},
  };
  // Uses EXPECT so that one wrong row does not hide the rest. The arguments are cut at 160 bytes
  // in the message, as padded ones would flood the output.
  for (const auto& r : rows) {
    auto got = call(r.caller, r.command, r.args);
    EXPECT_EQ(got, r.want) << r.command << " " << r.args.dump().substr(0, 160);
  }
  // The layout of 65536 bytes was stored, the larger one not.
  EXPECT_EQ(kept::compact_size(kept::with_saved(*app, [](kept::Saved& s) { return s.layouts["drawer"]; })), 65536u);
  // The card's view and the drawer each had one layout accepted, and each is stored under its own
  // key. The refused layout neither added a key nor replaced the drawer's.
  EXPECT_EQ(kept::with_saved(*app, [](kept::Saved& s) { return s.layouts.size(); }), 2u);
}

// A layout or workspace nested deeper than the layout file keeps would be
// dropped at the save, and the one kept before with it: it is refused, and
// the one before stays, in memory and in the file.
TEST_F(Messages, ALayoutOrWorkspaceTooDeepToKeepIsRefusedAndTheOneBeforeStays) {
  // `levels` arrays, one inside the other.
  auto deep = [](std::size_t levels) {
    // Starts at one level and wraps once for each further one: deep(3) goes from [] to [[]] to
    // [[[]]]. json::array is spelled out so that each step surely adds an array around the value
    // instead of copying it.
    json v = json::array();
    for (std::size_t i = 1; i < levels; ++i) v = json::array({std::move(v)});
    return v;
  };
  // The workspace, its layout and its tabs are three levels.
  auto ws = [&](std::size_t levels) {
    // Takes at least 4 levels: deep never returns fewer than one, so ws(3) would come out four
    // deep, and anything below 3 would wrap the unsigned subtraction.
    json w = workspace();
    w["layout"]["tabs"] = json::array({deep(levels - 3)});
    return w;
  };
  const json ok = {{"ok", nullptr}};
  struct Row {
    const char* command;
    json args;
    json want;
  } rows[] = {
      {"kept_layout", {{"layout", deep(kept::kMostLayoutNesting)}}, ok},
      {"kept_layout",
       {{"layout", deep(kept::kMostLayoutNesting + 1)}},
       {{"err", "That layout nests too deeply to be kept."}}},
      {"kept_layout",
       {{"layout", deep(10'000)}},
       {{"err", "That layout nests too deeply to be kept."}}},
      {"drawer_workspace", {{"workspace", ws(kept::kMostWorkspaceNesting)}}, ok},
      {"drawer_workspace",
       {{"workspace", ws(kept::kMostWorkspaceNesting + 1)}},
       {{"err", "That terminal workspace nests too deeply to be kept."}}},
  };
  for (const auto& r : rows) {
    // Each command has to come from a caller allowed to send it, or the answer would be about the
    // caller and not about the nesting.
    const auto caller = std::string(r.command) == "kept_layout" ? kDrawerView : kServerPage;
    EXPECT_EQ(call(caller, r.command, r.args), r.want) << r.command << " " << r.args.dump().size();
  }
  // In the table the accepted value of each command comes before the refused ones. Finding it here
  // therefore shows that the refusals replaced nothing.
  const json layout = deep(kept::kMostLayoutNesting);
  const json kept_ws = ws(kept::kMostWorkspaceNesting);
  EXPECT_EQ(kept::with_saved(*app, [](kept::Saved& s) { return s.layouts["drawer"]; }), layout);
  EXPECT_EQ(kept::with_saved(*app, [](kept::Saved& s) { return *s.workspace; }), kept_ws);
  // Reads the file back through the app's own reader, which proves that a value exactly at the
  // limit survives both the writing and the parsing, not just the check in memory.
  auto file = kept::read_saved(slurp(keeper / "ombrel.json"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->layouts["drawer"], layout);
  EXPECT_EQ(file->workspace, kept_ws);
}

TEST_F(Messages, WordsAreCutAt300CharactersAndTheEventsCarryWhatWasGiven) {
  std::string words;
  // Each é takes two bytes in UTF-8, so this is 301 characters in 602 bytes. The expected cut of
  // 300 characters is 600 bytes long; a limit counted in bytes would stop after 150.
  for (int i = 0; i < 301; ++i) words += "é";
  ASSERT_EQ(call(kServerPage, "drawer_order_said", {{"words", words}}), json({{"ok", nullptr}}));
  ASSERT_EQ(call(kServerPage, "drawer_order_said", {{"words", nullptr}}), json({{"ok", nullptr}}));
  ASSERT_EQ(call(kDrawerView, "kept_remote_want", {{"terminals", json::array()}}), json({{"ok", nullptr}}));
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "é";
  // Null words are passed on as null and not as empty text, and an ask that was not given reaches
  // the main page as null.
  EXPECT_EQ(take(), (std::vector<Event>{{"drawer-term", "ombrel:order-said", {{"words", cut}}},
                                        {"drawer-term", "ombrel:order-said", {{"words", nullptr}}},
                                        {"main", "ombrel:remote-want", {{"ask", nullptr}, {"terminals", json::array()}}}}));

  EXPECT_EQ(call(kDrawerView, "kept_remote"), json({{"ok", nullptr}}));
  json remote = {{"lines", json::array({1})}, {"token", "secret-token"}, {"realtime", {{"url", "wss://x"}, {"key", "k"}}}};
  ASSERT_EQ(call(kServerPage, "drawer_remote", {{"remote", remote}}), json({{"ok", nullptr}}));
  // The event carries no payload. It only tells the drawer that something new is there, and the
  // drawer fetches the value itself with kept_remote.
  EXPECT_EQ(take(), (std::vector<Event>{{"drawer-term", "ombrel:remote", nullptr}}));
  EXPECT_EQ(call(kDrawerView, "kept_remote"), json({{"ok", remote}}));
  // Credentials reach neither the log nor the layout file.
  EXPECT_EQ(log().find("secret-token"), std::string::npos);
  // Closing the view drops the remote value held in memory, so a drawer opened later gets null
  // until the server's page hands it over again.
  kept::close_drawer_view(*app);
  EXPECT_EQ(call(kDrawerView, "kept_remote"), json({{"ok", nullptr}}));
}

TEST_F(Messages, AWorkspaceSentTwiceInARunSavesAndEmitsOnce) {
  json w = workspace();
  // The live mark is not part of what is kept: it is left out of the file, and the drawer receives
  // true although the page sent false. A comparison with the stored workspace has to leave it out
  // too.
  w["live"] = false;
  ASSERT_EQ(call(kServerPage, "drawer_workspace", {{"workspace", w}}), json({{"ok", nullptr}}));
  auto saved = slurp(keeper / "ombrel.json");
  EXPECT_EQ(saved.find("\"live\""), std::string::npos);
  json sent = workspace();
  sent["live"] = true;
  EXPECT_EQ(take(), (std::vector<Event>{{"drawer-term", "ombrel:workspace", sent}}));
  // The file is removed so that its absence after the second send proves that nothing was saved.
  // Comparing contents could not tell an equal rewrite from none.
  fs::remove(keeper / "ombrel.json");
  ASSERT_EQ(call(kServerPage, "drawer_workspace", {{"workspace", w}}), json({{"ok", nullptr}}));
  EXPECT_EQ(take(), std::vector<Event>{});
  EXPECT_FALSE(fs::exists(keeper / "ombrel.json"));

  // A new run: the same workspace is not saved again but is sent once.
  kept::LIVE = false;
  ASSERT_EQ(call(kServerPage, "drawer_workspace", {{"workspace", w}}), json({{"ok", nullptr}}));
  EXPECT_EQ(take(), (std::vector<Event>{{"drawer-term", "ombrel:workspace", sent}}));
  EXPECT_FALSE(fs::exists(keeper / "ombrel.json"));

  // The edited tabs go to the main page; the stored workspace stays.
  json tabs = {{"tabs", json::array({1})}};
  ASSERT_EQ(call(kDrawerView, "kept_workspace_write", {{"layout", tabs}, {"version", 7}, {"waiting", true}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(take(), (std::vector<Event>{{"main", "ombrel:workspace-write", {{"layout", tabs}, {"version", 7}, {"waiting", true}}}}));
  // The edit is only forwarded. The stored workspace changes when the server's page sends a new
  // one, so the drawer's own write must not touch it, and the stored one has no live mark.
  EXPECT_EQ(kept::with_saved(*app, [](kept::Saved& s) { return *s.workspace; }), workspace());

  // Carried computers: the same twice saves once.
  ASSERT_EQ(call(kDrawerView, "kept_carried", {{"computer", "AB-1"}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(fs::exists(keeper / "ombrel.json"));
  fs::remove(keeper / "ombrel.json");
  // Again the missing file is the proof: a computer already on the list changes nothing, so no
  // save follows.
  ASSERT_EQ(call(kDrawerView, "kept_carried", {{"computer", "AB-1"}}), json({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(keeper / "ombrel.json"));
}

}  // namespace
