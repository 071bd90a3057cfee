// Pasting into the app's terminal views end to end: the drawer's kept shell
// and the card terminal (a real bash in the fake helper's place) take a
// paste of the system clipboard by Ctrl+Shift+V and Shift+Insert, of the
// PRIMARY selection by a middle click, and a paste of 1 MiB, each whole,
// bracketed when the reading program asked for it; a mouse selection fills
// PRIMARY; keys typed right after a paste reach the shell; and a shell whose
// split closed is told its whole width again. What a program read is written
// to a file by the program itself, so each view is read back the same way.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

const std::string kOpen = "\x1b[200~", kClose = "\x1b[201~";

class Paste : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    // One program reads every row in turn, so the shell's prompt never comes
    // between them: for each line of the plan (name, kind, size) it says it
    // is ready in a file and then reads the terminal, its result in a file of
    // the row's name. "take" reads exactly size bytes raw, having asked for
    // bracketed paste; "lines" reads lines until Ctrl+D with no brackets
    // asked; "screen" fills the screen with a word; "cols" gives the
    // terminal's width as it changes until the row's stop file comes.
    // A row is ready once the terminal has answered a query of its paste
    // mode: it has then read the mode the row asked for, and brackets the
    // paste (or not) as the row expects.
    std::ofstream(root / "rows.sh") << R"(dir=$1
asked() { stty -icanon -echo min 1 < /dev/tty; printf '\033[?2004$p'; head -c 11 < /dev/tty > /dev/null; }
while read -r name kind size; do
  out=$dir/$name
  case $kind in
  take)
    printf '\033[?2004h'; asked
    : > "$out.ready"
    head -c "$size" < /dev/tty > "$out.part" && mv "$out.part" "$out"
    stty sane < /dev/tty; printf '\033[?2004l' ;;
  lines)
    asked; stty sane < /dev/tty
    : > "$out.ready"
    cat < /dev/tty > "$out.part" && mv "$out.part" "$out" ;;
  screen)
    clear; yes "$size" | head -40; : > "$out"; : > "$out.ready" ;;
  cols)
    : > "$out.ready"
    until [ -e "$out.stop" ]; do
      stty size < /dev/tty | cut -d' ' -f2 > "$out.part" && mv "$out.part" "$out"; sleep 0.1
    done ;;
  esac
done < "$dir/plan"
)";
  }
  void TearDown() override {
    for (pid_t pid : owners) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    EndToEnd::TearDown();
  }

  // The card terminal runs a real bash, the drawer its kept shell.
  void start(bool card) {
    std::ofstream(root / "scenario.json")
        << json{{"open", {{"exec", {"/bin/bash", "--norc", "--noprofile", "-i"}}}}}.dump();
    env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
    if (card)
      start_server(0, {"--card", "stand-in#1"});
    else
      start_server();
    choose_server();
    start_app();
    ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
    ASSERT_TRUE(shell_watched(1));
    if (card) {
      ASSERT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
    }
  }

  // xclip owns `selection` with `text` until the test ends or another owner
  // comes; answers once another reader sees the whole text.
  void offer(const std::string& selection, const std::string& text) {
    const auto file = root / ("offer-" + std::to_string(owners.size()));
    std::ofstream(file, std::ios::binary) << text;
    owners.push_back(
        spawn({"/usr/bin/xclip", "-quiet", "-selection", selection, "-i", file.string()}, {},
              root / "xclip.out"));
    const std::string want = sh_out("sha256sum < " + file.string());
    ASSERT_TRUE(wait_until([&] {
      return sh_out("xclip -o -selection " + selection + " 2>/dev/null | sha256sum") == want;
    })) << selection;
  }

  // The pointer to (x, y) of the page, then `then` (xdotool's words).
  void pointer(int x, int y, const std::string& then) {
    const auto w = window();
    ASSERT_FALSE(w.empty()) << "no main window";
    auto g = geometry(w);
    const int border = (g["WIDTH"] - 1200) / 2;
    const int top = g["HEIGHT"] - 800 - border;
    ASSERT_TRUE(sh("xdotool mousemove --window " + w + " " + std::to_string(x + border) + " " +
                   std::to_string(y + top) + " " + then));
  }

  // A view pastes at most once in 280 ms, so a key that repeats or a paste
  // that comes as a key and an event pastes once; a row's paste waits out
  // the one before.
  static void paced() { std::this_thread::sleep_for(300ms); }

  fs::path row_file(const std::string& name) const { return root / "rows" / name; }
  bool ready(const std::string& name) {
    return wait_until([&] { return fs::exists(row_file(name).string() + ".ready"); }, 30s);
  }
  bool wrote(const std::string& name, const std::string& want) {
    return wait_until([&] { return fs::exists(row_file(name)) && slurp(row_file(name)) == want; },
                      30s);
  }

  // The rows in the focused view at (x, y) of the page; `name` names its
  // files. `more` rows of the plan follow; the view is left with its screen
  // full of one word.
  void paste_rows(const std::string& name, int x, int y, const std::string& more = "") {
    struct Row {
      std::string what;
      std::function<void()> paste;
      std::string selection, text;
      bool bracketed;
    } rows[] = {
        {"ctrl+shift+v", [&] { key("ctrl+shift+v"); }, "clipboard", "pasted by keys\nline two\n",
         true},
        // cat asks for no brackets, and the Ctrl+D typed right after the paste
        // ends its input.
        {"shift+insert",
         [&] {
           key("shift+Insert");
           key("ctrl+d");
         },
         "clipboard", "one\ntwo\n", false},
        {"middle click", [&] { pointer(x, y, "click 2"); }, "primary", "from PRIMARY", true},
    };
    std::string big;
    for (int i = 0; big.size() < (1u << 20); ++i)
      big += "line " + std::to_string(i) + " of a long paste\n";
    big.resize((1u << 20) - 1);
    big += "\n";
    const auto bracketed = [&](const std::string& text) {
      return std::to_string(text.size() + 12);
    };
    const std::string word = "SELECT-ME-" + name;
    fs::create_directories(root / "rows");
    std::ofstream(root / "rows" / "plan")
        << "a take " << bracketed(rows[0].text) << "\nb lines 0\nc take " << bracketed(rows[2].text)
        << "\nmib take " << bracketed(big) << "\nscreen screen " << word << "\n"
        << more;
    type("sh " + (root / "rows.sh").string() + " " + (root / "rows").string());
    key("Return");
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      const auto& row = rows[i];
      SCOPED_TRACE(name + ": " + row.what);
      offer(row.selection, row.text);
      ASSERT_TRUE(ready(names[i]));
      paced();
      row.paste();
      EXPECT_TRUE(wrote(names[i], row.bracketed ? kOpen + row.text + kClose : row.text))
          << json(slurp(row_file(names[i]))).dump();
      screenshot(name + "-paste-" + names[i]);
    }
    // A MiB, in lines, arrives whole.
    offer("clipboard", big);
    ASSERT_TRUE(ready("mib"));
    paced();
    key("ctrl+shift+v");
    EXPECT_TRUE(wrote("mib", kOpen + big + kClose))
        << name << ": " << (fs::exists(row_file("mib")) ? fs::file_size(row_file("mib")) : 0)
        << " bytes";

    // A line selected with the mouse is PRIMARY for other programs; the
    // screen is full of it, so a triple click anywhere near the top finds it.
    ASSERT_TRUE(ready("screen"));
    EXPECT_TRUE(wait_until(
        [&] {
          pointer(x, y - 150, "click --repeat 3 --delay 80 1");
          return sh_out("xclip -o -selection primary 2>/dev/null") == word;
        },
        30s))
        << sh_out("xclip -o -selection primary");
    screenshot(name + "-selected");
  }

  std::vector<pid_t> owners;
};

TEST_F(Paste, TheDrawersKeptShellTakesEveryPasteWholeAndItsWidthAfterASplitCloses) {
  start(false);
  click(900, 500);
  paste_rows("drawer", 900, 500, "full cols 0\nafter cols 0\n");

  // The shell's width, then a split beside it that closes again.
  ASSERT_TRUE(ready("full"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(row_file("full")); }, 10s));
  const std::string full = slurp(row_file("full"));
  std::ofstream(row_file("full").string() + ".stop") << "";
  ASSERT_TRUE(ready("after"));
  key("ctrl+shift+d");
  ASSERT_TRUE(logged("kept: shell 2 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(2));
  ASSERT_TRUE(wait_until([&] { return drawer_layout()["tabs"][0][0].contains("dir"); }, 10s))
      << drawer_layout().dump();
  ASSERT_TRUE(wait_until([&] { return slurp(row_file("after")) != full; }, 20s))
      << "no split width";
  const std::string split = slurp(row_file("after"));
  key("ctrl+shift+w");
  ASSERT_TRUE(wait_until(
      [&] {
        return drawer_layout()["tabs"][0][0] == json{{"pane", 1}};
      },
      10s))
      << drawer_layout().dump();
  // The pane's new size reaches the shell soon after the split closes; a
  // shell left at the split's width never has the whole width again.
  EXPECT_TRUE(wait_until([&] { return slurp(row_file("after")) == full; }, 20s))
      << "whole " << full << "split " << split << "after " << slurp(row_file("after"));
  std::ofstream(row_file("after").string() + ".stop") << "";
  screenshot("drawer-split-closed");
  stop_app();
}

TEST_F(Paste, TheCardTerminalTakesEveryPasteWhole) {
  start(true);
  // Typing into the card steps in: its bash starts anew, stepped in.
  click(300, 500);
  type(": > " + (root / "card-in").string());
  key("Return");
  ASSERT_TRUE(logged("term: stand-in#1: stepped in")) << slurp(log());
  ASSERT_TRUE(wait_until([&] { return fs::exists(root / "card-in"); }, 20s));
  paste_rows("card", 300, 500);
  stop_app();
}

}  // namespace
