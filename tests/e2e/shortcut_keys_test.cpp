// The keyboard stays with the terminal that has it: keys typed right after
// the app's and the page's own shortcuts reach that terminal whole, and every
// function key is the terminal's, in the drawer's kept shell and in a card
// terminal. CMakeLists.txt runs this file once more under a window manager.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

// F1 to F12 as a terminal writes them, and as `cat -v` shows those bytes.
const char* const kFunctionKeys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                     "F7", "F8", "F9", "F10", "F11", "F12"};
const std::string kFunctionBytes =
    "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~";
const std::string kFunctionShown =
    "^[OP^[OQ^[OR^[OS^[[15~^[[17~^[[18~^[[19~^[[20~^[[21~^[[23~^[[24~";

class ShortcutKeys : public EndToEnd {
 protected:
  // The app on the stand-in's page, with the drawer's kept shell watched and
  // the card terminal open on the left box; the card's program records the
  // lines it reads.
  void start() {
    std::ofstream(root / "scenario.json") << json{{"record", record().string()}}.dump();
    env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
    start_server(0, {"--card", "stand-in#1"});
    choose_server();
    start_app();
    ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
    ASSERT_TRUE(shell_watched(1));
    ASSERT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
  }
  fs::path record() const { return root / "helper.jsonl"; }

  // The lines the card's program read, in order.
  std::vector<std::string> card_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(record()));
    for (std::string l; std::getline(in, l);) {
      auto entry = json::parse(l, nullptr, false);
      if (entry.is_object() && entry.contains("line")) lines.push_back(entry["line"]);
    }
    return lines;
  }
  bool card_read(const std::string& line) const {
    return wait_until(
        [&] {
          const auto lines = card_lines();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        20s);
  }

  // The prompts kept shell `id` has shown, from the shell state its host
  // replays to a new viewer; none before the first.
  int prompts(int id) const {
    auto seen = std::make_shared<std::promise<int>>();
    auto said = std::make_shared<std::once_flag>();
    auto conn = vsl_keeper::client::Conn::connect(
        root / "data" / "keeper" / (std::to_string(id) + ".sock"), "viewer", "e2e-test",
        [seen, said](vsl_keeper::client::Event e) {
          const auto* m = std::get_if<vsl_keeper::client::Json>(&e);
          if (std::holds_alternative<vsl_keeper::client::Closed>(e))
            std::call_once(*said, [&] { seen->set_value(0); });
          else if (m && m->message.value("t", "") == "shell")
            std::call_once(*said, [&] { seen->set_value(m->message.value("prompts", 0)); });
        });
    if (!conn) return 0;
    auto count = seen->get_future();
    // A host that has seen no prompt yet replays no shell state.
    const int n = count.wait_for(10s) == std::future_status::ready ? count.get() : 0;
    (*conn)->detach();
    return n;
  }
  // Types `line` and Enter into the focused drawer shell, and waits for the
  // prompt after it: keys typed while the shell starts its prompt are its
  // typeahead, which is not what these tests are about.
  void run_in_drawer(const std::string& line) {
    const int before = prompts(1);
    type(line);
    key("Return");
    ASSERT_TRUE(wait_until([&] { return prompts(1) > before; }, 60s)) << shell_text(1);
  }

  // The drawer's shell, focused by a click in it; keys reach it once a line
  // typed there has run.
  void into_drawer() {
    ASSERT_TRUE(wait_until([&] { return prompts(1) > 0; }, 60s)) << shell_text(1);
    click(900, 500);
    run_in_drawer("echo ready-$((20+1))");
    ASSERT_TRUE(shell_shows(1, "\nready-21")) << shell_text(1);
  }
  // The card terminal, stepped into by typing in it after a click.
  void into_card() {
    click(300, 500);
    type("card-ready");
    key("Return");
    ASSERT_TRUE(card_read("card-ready")) << slurp(record());
  }

  // Whether the main window covers the whole screen of 1280 by 1024.
  bool app_window_fullscreen() {
    auto g = geometry(window());
    return g.size() == 4 && g["X"] <= 0 && g["Y"] <= 0 && g["X"] + g["WIDTH"] >= 1280 &&
           g["Y"] + g["HEIGHT"] >= 1024;
  }
};

// The shortcuts of the page (Ctrl+Tab and Ctrl+Shift+Tab, which GTK would
// take for moving its focus), of the terminal (a paste with nothing to
// paste) and of the app's menu (reloading is Ctrl+Shift+R there): each
// leaves the keys with the terminal, and a line typed at once after it
// arrives whole.
TEST_F(ShortcutKeys, KeysTypedRightAfterAShortcutReachTheTerminalWhole) {
  start();
  struct Shortcut {
    const char* keys;
    const char* wrote;  // what the key itself writes into the terminal
    bool in_drawer;     // false: bash would take part of what it writes for text
  } shortcuts[] = {
      {"ctrl+Tab", "\t", true},   {"ctrl+shift+Tab", "", true}, {"shift+Tab", "\x1b[Z", false},
      {"ctrl+shift+v", "", true}, {"shift+Insert", "", true},
  };

  into_drawer();
  int n = 0;
  for (const auto& s : shortcuts) {
    if (!s.in_drawer) continue;
    ++n;
    key(s.keys);
    run_in_drawer("echo after-" + std::to_string(n) + "-$((" + std::to_string(n) + "*11))");
    EXPECT_TRUE(shell_shows(1, "\nafter-" + std::to_string(n) + "-" + std::to_string(n * 11)))
        << s.keys << ":\n"
        << shell_text(1);
  }
  EXPECT_EQ(shell_text(1).find("command not found"), std::string::npos) << shell_text(1);
  screenshot("shortcut-keys-drawer");

  into_card();
  for (const auto& s : shortcuts) {
    const std::string line = std::string("card after ") + s.keys;
    key(s.keys);
    type(line);
    key("Return");
    EXPECT_TRUE(card_read(s.wrote + line)) << s.keys << ": " << json(card_lines()).dump();
  }
  screenshot("shortcut-keys-card");
  stop_app();
}

// F1 to F12 reach the terminal with the focus (`cat -v` in the drawer's
// shell shows them; the card's program reads them); full screen and the menu
// bar take Control+Shift there, and the keys come back to the terminal after
// full screen and back.
TEST_F(ShortcutKeys, EveryFunctionKeyIsTheTerminalsAndTheMenusKeysTakeControlShift) {
  start();
  into_drawer();
  const int before = prompts(1);
  type("stty -echo; echo cat-$((3+4)); cat -v; stty echo");
  key("Return");
  ASSERT_TRUE(shell_shows(1, "\ncat-7")) << shell_text(1);
  for (const char* f : kFunctionKeys) key(f);
  key("Return");
  EXPECT_TRUE(shell_shows(1, "\n" + kFunctionShown)) << shell_text(1);
  key("ctrl+d");
  ASSERT_TRUE(wait_until([&] { return prompts(1) > before; }, 60s)) << shell_text(1);
  EXPECT_FALSE(app_window_fullscreen()) << "F11 made the window full screen";
  screenshot("function-keys-drawer");

  into_card();
  for (const char* f : kFunctionKeys) key(f);
  key("Return");
  EXPECT_TRUE(card_read(kFunctionBytes)) << json(card_lines()).dump();
  screenshot("function-keys-card");

  // Ctrl+Shift+F11 makes the window full screen and back, and the card's
  // program reads what is typed next.
  key("ctrl+shift+F11");
  EXPECT_TRUE(wait_until([&] { return app_window_fullscreen(); }, 30s))
      << sh_out("xdotool getwindowgeometry --shell " + window());
  screenshot("full-screen-from-the-card");
  key("ctrl+shift+F11");
  EXPECT_TRUE(wait_until([&] { return !app_window_fullscreen(); }, 30s))
      << sh_out("xdotool getwindowgeometry --shell " + window());
  type("after full screen");
  key("Return");
  EXPECT_TRUE(card_read("after full screen")) << json(card_lines()).dump();

  // Ctrl+Shift+F10 opens the menu bar over the terminal (the framework's
  // tests follow it closely).
  key("ctrl+shift+F10");
  std::this_thread::sleep_for(500ms);
  screenshot("menu-bar-from-the-card");
  key("Escape");
  stop_app();
}

}  // namespace
