// Keys as Linux programs expect them, and pastes that run only what they
// show, end to end in the drawer's kept shell and in a card terminal, with
// bash and with zsh: Control+Return runs the line, Control+V is the shell's
// quoted insert, Control+C interrupts over a selection while Control+Shift+C
// copies it, Shift with Page Up, Page Down, Home and End moves the history and
// leaves the line clean, a paste carrying ETX and ESC runs only its text, and
// a program reading the terminal raw gets xterm's bytes for the modified keys,
// on the alternate screen too. What ran is read back from files the shell and
// its programs write.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

struct PersonsShell {
  const char* program;
  const char* rc_name;
  const char* rc;
};

const PersonsShell kKeyShells[] = {
    {"/bin/bash", ".bashrc", "unset HISTFILE\nPS1='mine> '\n"},
    {"/bin/zsh", ".zshrc", "PROMPT='mine> '\n"},
};

// Keys pressed while a program reads the terminal raw, and the bytes xterm
// writes for them (the page's key table checks every other key).
struct RawRow {
  const char* name;
  std::vector<const char*> keys;
  std::string bytes;
  bool alt_screen = false;
};

const std::vector<RawRow>& raw_rows() {
  static const std::vector<RawRow> rows = {
      {"ctrl-return", {"ctrl+Return", "shift+Return", "ctrl+shift+Return"}, "\r\r\r"},
      {"ctrl-slash-grave",
       {"ctrl+slash", "ctrl+grave", "ctrl+8", "ctrl+1"},
       std::string("\037\000\1771", 4)},
      {"ctrl-v-c", {"ctrl+v", "ctrl+c"}, "\x16\x03"},
      {"alt-keys", {"alt+b", "ctrl+alt+h", "alt+Escape"}, "\033b\033\010\033\033"},
      // On the alternate screen (vim, less): the same, and the history keys
      // are the program's.
      {"alternate-screen",
       {"ctrl+slash", "ctrl+period", "ctrl+shift+a", "ctrl+Return", "shift+Prior", "shift+End"},
       "\x1f.\x01\r\x1b[5;2~\x1b[1;2F",
       true},
  };
  return rows;
}

// The raw reader: for each line of the plan (name, byte count, alternate
// screen), the terminal raw, `<name>.ready`, then exactly that many bytes into
// `<name>`. On the alternate screen it first waits for Shift+Home's bytes,
// which the page writes only once it has painted that screen (on the main
// screen the key moves the history), and says `<name>.alt`.
const char* const kReader = R"(while read -r name count alt; do
  [ "$alt" = 1 ] && printf '\033[?1049h'
  stty raw -echo < /dev/tty
  : > "$name.ready"
  if [ "$alt" = 1 ]; then head -c 6 < /dev/tty > /dev/null; : > "$name.alt"; fi
  head -c "$count" < /dev/tty > "$name.part" && mv "$name.part" "$name"
  stty sane < /dev/tty
  [ "$alt" = 1 ] && printf '\033[?1049l'
done < plan
)";

// `cat` into `catted`, once the terminal has answered a query of its paste
// mode: it has then read the shell's end of bracketed paste, so the paste
// reaches cat as it is, unbracketed.
const char* const kCat = R"(stty -icanon -echo min 1 < /dev/tty
printf '\033[?2004$p'; head -c 11 < /dev/tty > /dev/null
stty sane < /dev/tty
: > cat.ready
exec cat > catted
)";

class LinuxKeys : public EndToEnd, public ::testing::WithParamInterface<PersonsShell> {
 protected:
  void TearDown() override {
    for (pid_t pid : owners) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    EndToEnd::TearDown();
  }

  // The app with the person's shell in the drawer and, in the card terminal
  // on the left, a real one too.
  void start(const PersonsShell& shell) {
    std::ofstream(root / "person" / shell.rc_name) << shell.rc;
    std::ofstream(root / "scenario.json") << json{{"open", {{"exec", {shell.program}}}}}.dump();
    env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
    env["SHELL"] = shell.program;
    std::ofstream(root / "reader.sh") << kReader;
    std::ofstream(root / "cat.sh") << kCat;
    start_server(0, {"--card", "stand-in#1"});
    choose_server();
    start_app();
    ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
    ASSERT_TRUE(shell_watched(1));
    ASSERT_TRUE(shell_shows(1, "mine>")) << shell_text(1);
    ASSERT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
  }

  // The folder of `view`'s files, where its shell works.
  fs::path dir(const std::string& view) const { return root / "keys" / view; }
  fs::path file(const std::string& view, const std::string& name) const { return dir(view) / name; }
  bool wrote(const std::string& view, const std::string& name, const std::string& want) {
    return wait_until(
        [&] { return fs::exists(file(view, name)) && slurp(file(view, name)) == want; }, 20s);
  }
  bool exists(const std::string& view, const std::string& name) {
    return wait_until([&] { return fs::exists(file(view, name)); }, 20s);
  }
  // A line typed and run with Return.
  void run(const std::string& line) {
    type(line);
    key("Return");
  }

  // xclip owns `selection` with `text` until the test ends or another owner
  // comes; answers once another reader sees the whole text.
  void offer(const std::string& selection, const std::string& text) {
    const auto offered = root / ("offer-" + std::to_string(owners.size()));
    std::ofstream(offered, std::ios::binary) << text;
    owners.push_back(
        spawn({"/usr/bin/xclip", "-quiet", "-selection", selection, "-i", offered.string()}, {},
              root / "xclip.out"));
    const std::string want = sh_out("sha256sum < " + offered.string());
    ASSERT_TRUE(wait_until([&] {
      return sh_out("xclip -o -selection " + selection + " 2>/dev/null | sha256sum") == want;
    })) << selection;
  }
  static std::string selection(const std::string& which) {
    return sh_out("xclip -o -selection " + which + " 2>/dev/null");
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

  // Where kept shell `id` shows its history, from the first frame its host
  // sends a new viewer.
  struct Place {
    std::uint32_t offset = 0, history = 0, rows = 0;
  };
  Place place(int id) const {
    auto frame = std::make_shared<std::promise<std::string>>();
    auto once = std::make_shared<std::once_flag>();
    auto conn = vsl_keeper::client::Conn::connect(
        root / "data" / "keeper" / (std::to_string(id) + ".sock"), "viewer", "e2e-test",
        [frame, once](vsl_keeper::client::Event e) {
          if (const auto* f = std::get_if<vsl_keeper::client::Frame>(&e);
              f && f->bytes.size() >= 32)
            std::call_once(*once, [&] { frame->set_value(f->bytes); });
        });
    if (!conn) return {};
    auto got = frame->get_future();
    const std::string bytes = got.wait_for(10s) == std::future_status::ready ? got.get() : "";
    (*conn)->detach();
    if (bytes.size() < 32) return {};
    // The header's little-endian fields: rows at 4, scroll offset at 16, history at 20.
    const auto at = [&](std::size_t from, int size) {
      std::uint32_t v = 0;
      for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[from + i]);
      return v;
    };
    return {.offset = at(16, 4), .history = at(20, 4), .rows = at(4, 2)};
  }
  // Waits until kept shell 1 shows its history `lines` above the live screen
  // (-1: its top).
  bool scrolled_to(std::int64_t lines) const {
    return wait_until([&] {
      const Place p = place(1);
      return p.history > 0 && p.offset == (lines < 0 ? p.history : lines);
    });
  }

  // The test's own "sleep" runs: its time is drawn for the test.
  bool sleeping() const {
    return !app_runs::processes([&](const std::vector<std::string>& args) {
              return args.size() == 2 && args[0] == "sleep" && args[1] == sleep_for;
            }).empty();
  }

  // Every row in the focused terminal `view`, at (x, y) of the page;
  // `drawer`: kept shell 1, whose history position its host tells.
  void rows_in(const std::string& view, int x, int y, bool drawer) {
    fs::create_directories(dir(view));
    run("cd " + dir(view).string());

    // Control+Return and Shift+Return run the line as Return does.
    {
      SCOPED_TRACE(view + ": Control+Return");
      type("echo ctrl-return-$((6*7)) > cr");
      key("ctrl+Return");
      EXPECT_TRUE(wrote(view, "cr", "ctrl-return-42\n")) << slurp(file(view, "cr"));
      type("echo shift-return-$((6*7)) > sr");
      key("shift+Return");
      EXPECT_TRUE(wrote(view, "sr", "shift-return-42\n")) << slurp(file(view, "sr"));
    }

    // Control+V is the line editor's quoted insert: Control+A after it is
    // the character, not the start of the line.
    {
      SCOPED_TRACE(view + ": Control+V");
      type("printf %s \"A");
      key("ctrl+v ctrl+a");
      type("B\" > quoted");
      key("Return");
      EXPECT_TRUE(wrote(view, "quoted", "A\001B")) << json(slurp(file(view, "quoted"))).dump();
    }

    // Over a selection Control+Shift+C copies and Control+C interrupts.
    {
      SCOPED_TRACE(view + ": Control+C over a selection");
      sleep_for = "30." + std::to_string(100 + getpid() % 900);
      run("clear; yes SELECT-ME | head -80; sleep " + sleep_for);
      ASSERT_TRUE(wait_until([&] { return sleeping(); }, 20s));
      EXPECT_TRUE(wait_until(
          [&] {
            pointer(x, y - 150, "click --repeat 3 --delay 80 1");
            return selection("primary") == "SELECT-ME";
          },
          30s))
          << selection("primary");
      key("ctrl+shift+c");
      EXPECT_TRUE(wait_until([&] { return selection("clipboard") == "SELECT-ME"; }, 10s))
          << selection("clipboard");
      offer("clipboard", "untouched");
      key("ctrl+c");
      // An interrupted sleep of 30 s is gone long before its end.
      EXPECT_TRUE(wait_until([&] { return !sleeping(); }, 10s)) << "Control+C did not interrupt";
      run("echo after-interrupt > interrupted");
      EXPECT_TRUE(wrote(view, "interrupted", "after-interrupt\n"));
      EXPECT_EQ(selection("clipboard"), "untouched") << "Control+C copied";
      screenshot(view + "-interrupted-over-a-selection");
    }

    // Shift with Page Up, Page Down, Home and End moves the history and
    // writes nothing: the next line runs as typed.
    {
      SCOPED_TRACE(view + ": the history keys");
      run("seq 1 400; : > counted");
      ASSERT_TRUE(exists(view, "counted"));
      key("shift+Prior");
      if (drawer) {
        // A page is the screen's height.
        const std::int64_t page = place(1).rows;
        ASSERT_GT(page, 0);
        EXPECT_TRUE(scrolled_to(page)) << place(1).offset << " of " << page;
        key("shift+Prior");
        EXPECT_TRUE(scrolled_to(2 * page)) << place(1).offset << " of " << page;
        key("shift+Next");
        EXPECT_TRUE(scrolled_to(page)) << place(1).offset << " of " << page;
        key("shift+Home");
        EXPECT_TRUE(scrolled_to(-1)) << place(1).offset << " of " << place(1).history;
        screenshot(view + "-history-top");
        key("shift+End");
        EXPECT_TRUE(scrolled_to(0)) << place(1).offset;
      } else {
        key("shift+Prior shift+Prior shift+Next shift+Home");
        screenshot(view + "-history-top");
        key("shift+End");
      }
      run("echo after-scroll-$((5+5)) > scrolled");
      EXPECT_TRUE(wrote(view, "scrolled", "after-scroll-10\n")) << slurp(file(view, "scrolled"));
    }

    // A paste carrying ETX, ESC and DEL runs only its text: at the prompt
    // (bracketed) ETX would have interrupted the line editor and run the rest
    // without Enter; in `cat` (not bracketed) it would have ended cat.
    {
      SCOPED_TRACE(view + ": a paste with controls in it");
      // (A shell drops the byte after an interrupt: blanks stand there.)
      offer("clipboard", "echo A\x03   touch pwned; echo B > seen\n");
      key("ctrl+shift+v");
      key("Return");
      EXPECT_TRUE(wrote(view, "seen", "B\n")) << slurp(file(view, "seen"));
      EXPECT_FALSE(fs::exists(file(view, "pwned"))) << "the paste ran what followed its ETX";
      run("sh ../../cat.sh");
      ASSERT_TRUE(exists(view, "cat.ready"));
      offer("clipboard", "A\033[2JB\003C\033D\177\n");
      // A view pastes at most once in 280 ms.
      std::this_thread::sleep_for(300ms);
      key("shift+Insert");
      key("ctrl+d");
      EXPECT_TRUE(wrote(view, "catted", "A[2JBCD\n")) << json(slurp(file(view, "catted"))).dump();
      screenshot(view + "-pasted");
    }

    // A program reading the terminal raw gets xterm's bytes.
    std::ofstream plan(file(view, "plan"));
    for (const auto& row : raw_rows())
      plan << row.name << " " << row.bytes.size() << " " << (row.alt_screen ? 1 : 0) << "\n";
    plan.close();
    run("sh ../../reader.sh");
    for (const auto& row : raw_rows()) {
      SCOPED_TRACE(view + ": " + row.name);
      ASSERT_TRUE(exists(view, std::string(row.name) + ".ready"));
      if (row.alt_screen) {
        ASSERT_TRUE(wait_until(
            [&] {
              key("shift+Home");
              return wait_until(
                  [&] { return fs::exists(file(view, std::string(row.name) + ".alt")); }, 2s);
            },
            20s));
        screenshot(view + "-alternate-screen");
      }
      for (const char* k : row.keys) key(k);
      EXPECT_TRUE(wrote(view, row.name, row.bytes)) << json(slurp(file(view, row.name))).dump();
    }
    run("echo done > done");
    EXPECT_TRUE(wrote(view, "done", "done\n"));
  }

  std::vector<pid_t> owners;
  std::string sleep_for;
};

TEST_P(LinuxKeys, KeysWriteWhatLinuxProgramsExpectAndPastesRunOnlyTheirTextInTheDrawerAndACard) {
  const auto& shell = GetParam();
  if (::access(shell.program, X_OK) != 0) GTEST_SKIP() << shell.program << " is not installed";
  start(shell);
  click(900, 500);
  rows_in("drawer", 900, 500, true);
  EXPECT_EQ(shell_text(1).find("command not found"), std::string::npos) << shell_text(1);

  // The card terminal: typing steps in, and its shell starts anew.
  click(300, 500);
  ASSERT_TRUE(logged("term: the terminal's page loaded")) << slurp(log());
  fs::create_directories(root / "keys");
  run(": > " + (root / "keys" / "card-in").string());
  ASSERT_TRUE(logged("term: stand-in#1: stepped in")) << slurp(log());
  ASSERT_TRUE(wait_until([&] { return fs::exists(root / "keys" / "card-in"); }, 20s));
  rows_in("card", 300, 500, false);
  stop_app();
}

INSTANTIATE_TEST_SUITE_P(RealShells, LinuxKeys, ::testing::ValuesIn(kKeyShells),
                         [](const auto& info) {
                           return fs::path(info.param.program).filename().string();
                         });

}  // namespace
