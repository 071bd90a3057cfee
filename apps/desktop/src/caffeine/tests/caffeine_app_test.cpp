// Keep-awake in the app: the submenu's title, the tray's ids, the first run
// on a computer and the page commands.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "caffeine/caffeine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vsl_caffeine::Status;

TEST(CaffeineApp, MenuTitles) {
  struct Case {
    Status status;
    const char* title;
  } cases[] = {
      {{}, "Caffeine: off"},
      {{.active = true, .label = "∞"}, "Caffeine: on"},
      {{.active = true, .remaining_s = 59}, "Caffeine: on, 59 s left"},
      {{.active = true, .remaining_s = 61}, "Caffeine: on, 2 min left"},
      {{.active = true, .remaining_s = 900}, "Caffeine: on, 15 min left"},
      {{.active = true, .remaining_s = 3541}, "Caffeine: on, 1 h left"},
      {{.active = true, .remaining_s = 5400}, "Caffeine: on, 1 h 30 min left"},
      {{.active = true, .remaining_s = 7200}, "Caffeine: on, 2 h left"},
      // A day and more: days and hours, never thousands of hours.
      {{.active = true, .remaining_s = 86'340}, "Caffeine: on, 23 h 59 min left"},
      {{.active = true, .remaining_s = 86'400}, "Caffeine: on, 1 d left"},
      {{.active = true, .remaining_s = 90'000}, "Caffeine: on, 1 d 1 h left"},
      {{.active = true, .remaining_s = 7'425'694'980}, "Caffeine: on, 85945 d 13 h left"},
      // Turning it on failed: nothing here takes the hold.
      {{.error = "org.freedesktop.ScreenSaver.Inhibit: GDBus.Error:x.ServiceUnknown: none"},
       "Caffeine: not available here"},
      {{.error = "shared switch /h/s: Permission denied"}, "Caffeine: off"},
  };
  for (const auto& c : cases) EXPECT_EQ(caffeine::menu_title(c.status), c.title);
  EXPECT_EQ(caffeine::choice_id(std::nullopt), "caffeine-on");
  EXPECT_EQ(caffeine::choice_id(120), "caffeine-on-120");
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
bool eventually(F ok) {
  for (int i = 0; i < 1000 && !ok(); ++i) std::this_thread::sleep_for(10ms);
  return ok();
}

// One install per process, as in the app: these steps run in order.
TEST(CaffeineApp, FirstRunTrayIdsAndPageCommands) {
  const fs::path home = fs::temp_directory_path() / ("caffeine-app-" + std::to_string(::getpid()));
  fs::remove_all(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  auto app = std::make_shared<app::App>(
      app::Facts{.handle = nullptr,
                 .home = home,
                 .data_dir = home / "data",
                 .log_file = home / "app.log",
                 .version = "1.0.0",
                 .build = "1.0.0"},
      std::vector<nlohmann::json>{});
  const desktop_main::Caller page{"main", "main", "https://ombrel.example/"};

  // Before install: no controller; the ids are taken and dropped.
  EXPECT_EQ(caffeine::caffeine_status(page, *app).error(), "Caffeine is not on in this app.");
  EXPECT_TRUE(caffeine::chosen(*app, "caffeine-on"));
  EXPECT_FALSE(caffeine::chosen(*app, "autostart"));

  std::atomic<int> refreshes{0};
  caffeine::install(app, [&] { ++refreshes; });
  const fs::path file = home / ".local" / "share" / "vsl-caffeine" / "switch";
  EXPECT_EQ(read(file), "on\n");  // the first run keeps it awake until turned off
  auto c = caffeine::get(*app);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status(), (Status{.active = true, .label = "∞"}));
  EXPECT_EQ(refreshes, 0);  // the start-up activation announces nothing

  struct Step {
    const char* id;
    bool taken;
    bool active;
    std::optional<std::uint64_t> remaining_s;
  } steps[] = {
      {"caffeine-off", true, false, std::nullopt},
      {"caffeine-on-15", true, true, 900},
      {"caffeine-on-abc", true, true, 900},  // taken, does nothing
      {"caffeine-on-", true, true, 900},
      {"caffeine-error", true, true, 900},
      {"caffeine-later", true, true, 900},
      {"caffeine-on-+0", true, true, std::nullopt},
      {"caffeine-on-4294967296", true, true, std::nullopt},  // beyond 32 bits
      {"autostart", false, true, std::nullopt},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(caffeine::chosen(*app, s.id), s.taken) << s.id;
    auto now = c->status();
    EXPECT_EQ(now.active, s.active) << s.id;
    if (now.remaining_s && s.remaining_s)
      EXPECT_LE(*now.remaining_s, *s.remaining_s) << s.id;
    else
      EXPECT_EQ(now.remaining_s.has_value(), s.remaining_s.has_value()) << s.id;
  }
  // Three changes (off, on for 15 minutes, on without end), each refreshing
  // the tray on a thread of its own.
  EXPECT_TRUE(eventually([&] { return refreshes == 3; }));

  auto on = caffeine::caffeine_on(page, *app, 15);
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["active"], true);
  // Counted from the moment the hold was taken, after the switch file was written.
  EXPECT_LE((*on)["remaining_s"].get<std::uint64_t>(), 900u);
  EXPECT_GT((*on)["remaining_s"].get<std::uint64_t>(), 800u);
  EXPECT_EQ((*caffeine::caffeine_on(page, *app, std::nullopt))["label"], "∞");
  EXPECT_EQ((*caffeine::caffeine_on(page, *app, 0))["remaining_s"], nullptr);
  auto off = caffeine::caffeine_off(page, *app);
  EXPECT_EQ(off->dump(), R"({"active":false,"error":null,"label":"","remaining_s":null})");
  EXPECT_EQ(read(file), "off\n");
  EXPECT_EQ(*caffeine::caffeine_status(page, *app), *off);
  fs::remove_all(home);
}

}  // namespace
