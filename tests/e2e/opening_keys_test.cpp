// Keys typed while a terminal opens go to it: typed at once after the
// command that opens a tab or a split, before the drawer's first shell is
// up, and as a card terminal opens, every key reaches the new terminal whole
// and in order; closing a split leaves the focus with what remains of that
// split, so closing twice ends the two newest shells, in the drawer and in a
// card. The helper takes its time to start each kept shell, so the keys are
// typed while the terminal is still opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

// How long the helper takes to start a kept shell: far longer than typing a
// line takes, so every row's line is typed before its shell is there.
constexpr int kShellStartDelayMs = 2500;

// One row: keys pressed, then at once a line and Enter; kept shell `shell`
// (its id) runs it and shows `shows`, and no other shell shows `mark`.
// `ends` is the shell the keys close, if any.
struct OpeningRow {
  const char* name;
  const char* keys;
  std::string line, shows, mark;
  int shell;
  int ends = -1;
};

class OpeningKeys : public EndToEnd {
 protected:
  void start() {
    std::ofstream(root / "scenario.json")
        << json{{"record", record().string()}, {"term", {{"delay_ms", kShellStartDelayMs}}}}.dump();
    env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
    start_server();
    choose_server();
    start_app();
  }
  fs::path record() const { return root / "helper.jsonl"; }
  std::vector<json> recorded() const {
    std::vector<json> out;
    std::istringstream in(slurp(record()));
    for (std::string l; std::getline(in, l);)
      if (auto e = json::parse(l, nullptr, false); e.is_object()) out.push_back(e);
    return out;
  }
  // The page's requests for kept shells, as the helper read them.
  std::size_t shell_requests() const {
    return std::ranges::count_if(recorded(), [](const json& e) { return e.contains("request"); });
  }
  // The lines the card's programs read, in order.
  std::vector<std::string> card_lines() const {
    std::vector<json> pids;
    std::vector<std::string> lines;
    for (const auto& e : recorded()) {
      if (e.contains("argv") && e["argv"].is_array() && !e["argv"].empty() &&
          e["argv"][0] == "open")
        pids.push_back(e["pid"]);
      else if (e.contains("line") && std::ranges::find(pids, e["pid"]) != pids.end())
        lines.push_back(e["line"]);
    }
    return lines;
  }

  // Whether kept shell `id` runs: its host answers a viewer.
  bool alive(int id) const {
    auto conn =
        vsl_keeper::client::Conn::connect(root / "data" / "keeper" / (std::to_string(id) + ".sock"),
                                          "viewer", "e2e-test", [](vsl_keeper::client::Event) {});
    if (!conn) return false;
    (*conn)->detach();
    return true;
  }

  // A click at (x, y) of the page, with no pause after it.
  void click_at_once(int x, int y) {
    const auto w = window();
    ASSERT_FALSE(w.empty()) << "no main window";
    auto g = geometry(w);
    const int border = (g["WIDTH"] - 1200) / 2;
    ASSERT_TRUE(sh("xdotool mousemove --window " + w + " " + std::to_string(x + border) + " " +
                   std::to_string(y + g["HEIGHT"] - 800 - border) + " click 1"));
  }

  // `keys`, then at once the line and Enter, with no pause between keys.
  void press_and_type(const std::string& keys, const std::string& line) {
    ASSERT_TRUE(sh((keys.empty() ? "" : "xdotool key --delay 0 " + keys + " && ") +
                   "xdotool type --delay 0 '" + line + "' && xdotool key --delay 0 Return"));
  }

  // New tab, split right, split down, then close the focused pane twice,
  // from the pane of shell `first` on: what each row types at once runs in
  // its shell alone, and the first shell of the rows is left with the one
  // before it.
  void open_split_close(int first, const std::string& where) {
    const int tab = first, right = first + 1, down = first + 2;
    const std::vector<OpeningRow> rows = {
        {"new tab", "ctrl+shift+t", "echo tab-$((2+2))", "\ntab-4", "tab-", tab},
        {"split right", "ctrl+shift+d", "echo right-$((3+3))", "\nright-6", "right-", right},
        {"split down", "ctrl+shift+e", "echo down-$((4+4))", "\ndown-8", "down-", down},
        {"close the split", "ctrl+shift+w", "echo sibling-$((5+5))", "\nsibling-10", "sibling-",
         right, down},
        {"close it again", "ctrl+shift+w", "echo left-$((6+6))", "\nleft-12", "left-", tab, right},
    };
    std::vector<int> shells{first - 1};
    for (const auto& row : rows) {
      SCOPED_TRACE(where + ", " + row.name);
      if (row.ends < 0) shells.push_back(row.shell);
      press_and_type(row.keys, row.line);
      if (row.ends >= 0) {
        ASSERT_TRUE(wait_until([&] { return !alive(row.ends); }, 20s));
      }
      ASSERT_TRUE(shell_shows(row.shell, row.shows)) << shell_text(row.shell);
      if (row.shell == down) {
        // For the eye (the focused pane whole, the others at 85 %): the page
        // paints the host's last frame a moment after the host has it.
        std::this_thread::sleep_for(1s);
        screenshot("opening-keys-" + where + "-three-panes");
      }
      for (int id : shells) {
        const auto text = shell_text(id);
        EXPECT_EQ(text.find("command not found"), std::string::npos) << id << ":\n" << text;
        if (id != row.shell) {
          EXPECT_EQ(text.find(row.mark), std::string::npos) << id << ":\n" << text;
        }
      }
    }
    EXPECT_TRUE(alive(first - 1));
    EXPECT_TRUE(alive(tab));
    EXPECT_FALSE(alive(right));
    EXPECT_FALSE(alive(down));
    screenshot("opening-keys-" + where + "-after-closing");
  }
};

// The drawer: a line typed before its first shell is up runs in it, then the
// tab and split rows.
TEST_F(OpeningKeys, KeysTypedAsDrawerTerminalsOpenReachThemAndClosingASplitKeepsItsSibling) {
  start();
  // The page has asked for its first shell; the helper is still starting it.
  ASSERT_TRUE(wait_until([&] { return shell_requests() > 0; }, 30s)) << slurp(log());
  click(900, 500);
  press_and_type("", "echo first-$((1+1))");
  EXPECT_FALSE(alive(1)) << "the line was typed after the first shell was up";
  ASSERT_TRUE(shell_shows(1, "\nfirst-2")) << shell_text(1);
  open_split_close(2, "drawer");
  // The drawer keeps the two tabs, the second in front with its one pane.
  const json tabs =
      json::array({json::array({json{{"pane", 1}}, 1}), json::array({json{{"pane", 2}}, 2})});
  EXPECT_TRUE(wait_until([&] {
    return drawer_layout() == json{{"tabs", tabs}, {"front", 1}};
  })) << drawer_layout().dump();
  stop_app();
}

// A card terminal: a line typed as soon as its page is there reaches the
// card's program whole; then the rows in the card's own kept terminals.
TEST_F(OpeningKeys, KeysTypedAsACardTerminalOpensReachItAndItsSplitsCloseToTheirSibling) {
  start();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  click(300, 500);
  ASSERT_TRUE(logged("term: the terminal's page loaded")) << slurp(log());
  click_at_once(300, 500);
  press_and_type("", "card-first");
  ASSERT_TRUE(wait_until([&] { return !card_lines().empty(); }, 20s)) << slurp(record());
  EXPECT_EQ(card_lines(), std::vector<std::string>{"card-first"}) << slurp(log());
  open_split_close(2, "card");
  stop_app();
}

}  // namespace
