// The terminal core in the real app: the drawer's kept shell, with bash and
// with zsh, each with the person's own shell options in its start-up file.
// Row by row: the shell starts without a word of the integration's and its
// marks still arrive; after `dialog` the next prompt stands where xterm puts
// it; a Ctrl+click on any row of a wrapped address opens the whole address.
// The shell's screen is read from its keeper host, the integration's marks as
// the host's messages to a viewer, and what was opened from the fake opener.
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

void PrintTo(const CoreShell& s, std::ostream* os) { *os << s.program; }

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
// `rgb` with x from `x0` on.
std::optional<std::array<int, 4>> colour_box(std::uint32_t rgb, int x0) {
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (!shot) return std::nullopt;
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y)
    for (int x = x0; x < w; ++x) {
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

  // The rows of kept shell 1's screen.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    std::istringstream in(shell_text(1));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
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

TEST_P(TerminalCore, OptionsDialogAndAWrappedLinkInTheDrawersKeptShell) {
  const auto& shell = GetParam();
  if (::access(shell.program, X_OK) != 0) GTEST_SKIP() << shell.program << " is not installed";
  if (::access("/usr/bin/dialog", X_OK) != 0) GTEST_SKIP() << "dialog is not installed";
  std::ofstream(root / "person" / shell.rc_name) << shell.rc;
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

  {
    SCOPED_TRACE("dialog, then the next prompt");
    // dialog leaves the alternate screen twice; xterm puts the prompt back on
    // the row the cursor had before dialog started: the third, after two lines.
    type("clear; printf \"one\\ntwo\\n\"; dialog --msgbox hi 6 20");
    key("Return");
    ASSERT_TRUE(shell_shows(1, "OK")) << shell_text(1);
    key("Return");
    int prompt = -1;
    ASSERT_TRUE(wait_until([&] {
      const auto r = rows();
      for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i].starts_with("mine>")) return prompt = static_cast<int>(i), true;
      return false;
    })) << shell_text(1);
    EXPECT_EQ(prompt, 2) << shell_text(1);
    screenshot("terminal-core-after-dialog");
  }

  {
    SCOPED_TRACE("Ctrl+click on a wrapped address");
    std::string url = "https://example.com/wrapped/";
    for (int i = 0; url.size() < 260; ++i) url += static_cast<char>('a' + i % 26);
    // On a background of its own, to find its rows on the screen.
    type("clear; printf \"\\e[48;2;255;0;128m%s\\e[0m\\n\" " + url);
    key("Return");
    ASSERT_TRUE(shell_shows(1, url.substr(url.size() - 12) + "\n")) << shell_text(1);
    std::optional<std::array<int, 4>> box;
    ASSERT_TRUE(wait_until([&] { return (box = colour_box(0xFF0080, 640)).has_value(); }))
        << "the address is not painted";
    const auto [x, y, width, height] = *box;
    ASSERT_GT(height, 40) << "the address did not wrap";
    // Its first row, then its last: the page shows the link under the
    // pointer (tinting its cells), and Ctrl+click opens it.
    std::size_t count = 0;
    for (const int at : {y + 1, y + height - 2}) {
      ASSERT_TRUE(sh("xdotool mousemove " + std::to_string(x + 2) + " " + std::to_string(at)));
      ASSERT_TRUE(wait_until([&] { return screen_pixel(x + 1, at) != 0xFF0080; }, 10s))
          << "no link shown at row y=" << at;
      ASSERT_TRUE(sh("xdotool keydown ctrl click 1 keyup ctrl"));
      ASSERT_TRUE(wait_until([&] { return opened().size() > count; }, 10s)) << "nothing opened";
      EXPECT_EQ(opened().back(), json(url).dump());
      count = opened().size();
    }
    screenshot("terminal-core-link");
  }
  stop_app();
}

INSTANTIATE_TEST_SUITE_P(RealShells, TerminalCore, ::testing::ValuesIn(kCoreShells),
                         [](const auto& info) {
                           return fs::path(info.param.program).filename().string();
                         });

}  // namespace
