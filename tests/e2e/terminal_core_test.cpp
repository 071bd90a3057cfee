// The terminal core in the real app: the drawer's kept shell, with bash and
// with zsh, each with the person's own shell options in its start-up file.
// Row by row: the shell starts without a word of the integration's and its
// marks still arrive; then in the drawer and in a card terminal (the same
// shell, without the integration): after `dialog` the cursor, and so the next
// prompt, stands where xterm puts it; a Ctrl+click on the first or the last
// row of a wrapped address opens the whole address. The drawer's screen is
// read from its keeper host, the integration's marks as the host's messages
// to a viewer, the cursor as the terminal reports it to a script, and what
// was opened from the fake opener.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

struct CoreShell {
  const char* program;
  const char* rc_name;
  const char* rc;
};

void PrintTo(const CoreShell& s, std::ostream* os) {
  *os << s.program;
}

const CoreShell kCoreShells[] = {
    {"/bin/bash", ".bashrc", "set -u\nPS1='mine> '\n"},
    {"/bin/zsh", ".zshrc", "setopt no_unset warn_create_global\nPROMPT='mine> '\n"},
};

// One pixel of the screen as it is now.
std::uint32_t screen_pixel(int x, int y) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!shot) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const std::uint32_t rgb = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  g_object_unref(shot);
  return rgb;
}

// The bounding box (x, y, width, height) of the screen's pixels of exactly
// `rgb` with x in [x0, x1).
std::optional<std::array<int, 4>> colour_box(std::uint32_t rgb, int x0, int x1) {
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (!shot) return std::nullopt;
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y)
    for (int x = x0; x < std::min(x1, w); ++x) {
      const guchar* p = px + y * stride + x * n;
      if ((std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]) != rgb) continue;
      left = std::min(left, x), top = std::min(top, y);
      right = std::max(right, x), bottom = std::max(bottom, y);
    }
  g_object_unref(shot);
  if (right < 0) return std::nullopt;
  return std::array<int, 4>{left, top, right - left + 1, bottom - top + 1};
}

class TerminalCore : public EndToEnd, public ::testing::WithParamInterface<CoreShell> {
 protected:
  void TearDown() override {
    if (watcher) watcher->detach();
    EndToEnd::TearDown();
  }

  // Watches kept shell 1 as a viewer, keeping the commands its integration
  // reports as done.
  void watch() {
    auto conn = vsl_keeper::client::Conn::connect(root / "data" / "keeper" / "1.sock", "viewer",
                                                  "e2e-test", [this](vsl_keeper::client::Event e) {
                                                    const auto* m =
                                                        std::get_if<vsl_keeper::client::Json>(&e);
                                                    if (!m || m->message.value("t", "") != "done")
                                                      return;
                                                    std::lock_guard lock(mu);
                                                    done.push_back(m->message);
                                                  });
    ASSERT_TRUE(conn) << conn.error().text;
    watcher = *conn;
  }
  bool reported_done(const std::string& command) {
    return wait_until([&] {
      std::lock_guard lock(mu);
      for (const auto& d : done)
        if (d.value("command", "").starts_with(command) && d["exit"] == 0) return true;
      return false;
    });
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(root / "opened"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::shared_ptr<vsl_keeper::client::Conn> watcher;
  std::mutex mu;
  std::vector<json> done;
};

TEST_P(TerminalCore, OptionsDialogAndAWrappedLinkInTheDrawerAndACard) {
  const auto& shell = GetParam();
  if (::access(shell.program, X_OK) != 0) GTEST_SKIP() << shell.program << " is not installed";
  if (::access("/usr/bin/dialog", X_OK) != 0) GTEST_SKIP() << "dialog is not installed";
  std::ofstream(root / "person" / shell.rc_name) << shell.rc;
  // Asks the terminal where its cursor is, as "<row>;<column>" counted from 1.
  std::ofstream(root / "where.sh") << "exec < /dev/tty\n"
                                      "stty -echo -icanon\n"
                                      "printf '\\033[6n'\n"
                                      "IFS= read -r -d R pos\n"
                                      "stty echo icanon\n"
                                      "printf '%s\\n' \"${pos#*[}\" > \"$1\"\n";
  // The card's program is the person's shell too, without the integration.
  std::ofstream(root / "scenario.json") << json{{"open", {{"exec", {shell.program}}}}}.dump();
  env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  env["SHELL"] = shell.program;
  env["OMBREL_OPENER"] =
      (fs::path(std::getenv("OMBREL_BUILD_DIR")) / "tests/fakes/opener/opener").string();
  env["OMBREL_FAKE_OPENER_LOG"] = (root / "opened").string();
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  ASSERT_TRUE(shell_shows(1, "mine>")) << shell_text(1);
  ASSERT_NO_FATAL_FAILURE(watch());
  click(900, 500);

  {
    SCOPED_TRACE("the person's shell options");
    type("cd /tmp && echo ok-$((1+1))");
    key("Return");
    ASSERT_TRUE(shell_shows(1, "\nok-2")) << shell_text(1);
    EXPECT_TRUE(reported_done("cd /tmp"));
    const std::string text = shell_text(1);
    for (const char* word : {"_vsl", "unbound", "bash:", "zsh:"})
      EXPECT_EQ(text.find(word), std::string::npos) << word << " in:\n" << text;
  }

  // The drawer on the right half of the window, the card on the left.
  struct View {
    const char* name;
    int x0, x1;  // the view's part of the screen
  };
  for (const View& view : {View{"drawer", 640, 1280}, View{"card", 0, 640}}) {
    SCOPED_TRACE(view.name);
    if (view.x0 == 0) {
      // The card: its program starts anew once a key steps into it.
      click(300, 500);
      ASSERT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
      ASSERT_TRUE(logged("term: the terminal's page loaded")) << slurp(log());
      click(300, 500);
      ASSERT_TRUE(wait_until([&] {
        key("Return");
        return logged("term: stand-in#1: stepped in", 2s);
      })) << slurp(log());
    }
    const fs::path where = root / (std::string("where-") + view.name);

    {
      SCOPED_TRACE("dialog, then where the next prompt stands");
      // dialog leaves the alternate screen twice; xterm puts the cursor back
      // where it was before dialog started: the third row, after two lines.
      // The box goes by itself after a second.
      type("clear; printf \"one\\ntwo\\n\"; dialog --timeout 1 --msgbox hi 6 20; bash " +
           (root / "where.sh").string() + " " + where.string());
      key("Return");
      ASSERT_TRUE(wait_until([&] { return fs::exists(where) && slurp(where).ends_with('\n'); }))
          << "the cursor was not reported";
      EXPECT_EQ(slurp(where), "3;1\n");
      screenshot(std::string("terminal-core-dialog-") + view.name);
    }

    {
      SCOPED_TRACE("Ctrl+click on a wrapped address");
      std::string url = std::string("https://example.com/") + view.name + "/";
      for (int i = 0; url.size() < 260; ++i) url += static_cast<char>('a' + i % 26);
      // On a background of its own, to find its rows on the screen.
      type("clear; printf \"\\e[48;2;255;0;128m%s\\e[0m\\n\" " + url);
      key("Return");
      std::optional<std::array<int, 4>> box;
      ASSERT_TRUE(wait_until([&] {
        box = colour_box(0xFF0080, view.x0, view.x1);
        return box && (*box)[3] > 40;
      })) << "the address is not painted over several rows";
      const auto [x, y, width, height] = *box;
      // Its first row, then its last: the page shows the link under the
      // pointer (tinting its cells), and Ctrl+click opens it.
      for (const int at : {y + 1, y + height - 2}) {
        // A pixel of the cells' own background there (not of a letter),
        // which the link's shading then covers.
        int bg = x;
        while (bg < x + width && screen_pixel(bg, at) != 0xFF0080) ++bg;
        ASSERT_LT(bg, x + width) << "no background at y=" << at;
        const std::size_t count = opened().size();
        ASSERT_TRUE(sh("xdotool mousemove " + std::to_string(bg) + " " + std::to_string(at)));
        ASSERT_TRUE(wait_until([&] { return screen_pixel(bg, at) != 0xFF0080; }, 10s))
            << "no link shown at y=" << at;
        ASSERT_TRUE(sh("xdotool keydown ctrl click 1 keyup ctrl"));
        ASSERT_TRUE(wait_until([&] { return opened().size() > count; }, 10s)) << "nothing opened";
        EXPECT_EQ(opened().back(), json(url).dump());
      }
      screenshot(std::string("terminal-core-link-") + view.name);
    }
  }
  stop_app();
}

INSTANTIATE_TEST_SUITE_P(RealShells, TerminalCore, ::testing::ValuesIn(kCoreShells),
                         [](const auto& info) {
                           return fs::path(info.param.program).filename().string();
                         });

}  // namespace
