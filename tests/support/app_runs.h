#pragma once
// What the tests of whole app runs read off the machine: the screen, and the
// keeper hosts that serve one keeper folder (they outlive the app on purpose,
// so a test ends them itself).
#include <sys/types.h>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace app_runs {

// The whole screen as `<name>.png`, in OMBREL_SCREENSHOTS when set, else in `folder`.
inline void screenshot(std::filesystem::path folder, const std::string& name) {
  if (const char* set = std::getenv("OMBREL_SCREENSHOTS"); set && *set) folder = set;
  std::filesystem::create_directories(folder);
  GdkWindow* screen = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(screen, 0, 0, gdk_window_get_width(screen),
                                               gdk_window_get_height(screen));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The processes running `…/vsl-keeper-host <keeper_dir> …`.
inline std::vector<pid_t> keeper_hosts(const std::filesystem::path& keeper_dir) {
  std::vector<pid_t> found;
  const std::string dir = keeper_dir.string();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string cmd = text.str();
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmd.size();) {
      auto end = cmd.find('\0', at);
      if (end == std::string::npos) end = cmd.size();
      args.push_back(cmd.substr(at, end - at));
      at = end + 1;
    }
    if (args.size() >= 2 && args[0].ends_with("/vsl-keeper-host") && args[1] == dir)
      found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace app_runs
