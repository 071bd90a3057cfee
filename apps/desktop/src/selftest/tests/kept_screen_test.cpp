// The kept-screen check against a real keeper host: the session's history
// and screen read on a connection of its own, and the text made of an answer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "selftest/kept_screen.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(KeptScreen, TextOfAnAnswer) {
  EXPECT_EQ(selftest::screen_text({{"tail", {"one", 2, "three"}}, {"screen", "now"}}),
            "one\nthree\nnow");
  EXPECT_EQ(selftest::screen_text({{"screen", "now"}}), "\nnow");
  EXPECT_EQ(selftest::screen_text({{"tail", "one"}, {"screen", 5}}), "\n");
}

TEST(KeptScreen, ReadsTheSessionFromItsHost) {
  std::string tmpl = (fs::temp_directory_path() / "kept-screen-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const fs::path keeper = root / "keeper";
  fs::create_directories(keeper);
  fs::permissions(keeper, fs::perms::owner_all);
  ::setenv("OMBREL_KEEPER_DIR", keeper.c_str(), 1);
  auto app = std::make_shared<app::App>(app::Facts{.handle = nullptr,
                                                   .home = root / "home",
                                                   .data_dir = root / "data",
                                                   .log_file = root / "ombrel-app.log",
                                                   .version = "1.2.3",
                                                   .build = "1.2.3"},
                                        std::vector<json>{});

  EXPECT_FALSE(selftest::kept_screen(*app, 3).has_value());  // no host yet

  // The host reads its configuration on standard input.
  const fs::path host = fs::path(std::getenv("OMBREL_BUILD_DIR")) / "bin" / "vsl-keeper-host";
  const fs::path config = root / "config.json";
  {
    std::ofstream(config) << json{
        {"command", {"/bin/sh", "-c", "printf 'first line\\nsecond line\\n'; sleep 60"}},
        {"cols", 40},
        {"rows", 6}}.dump();
  }
  pid_t pid = fork();
  if (pid == 0) {
    freopen(config.c_str(), "r", stdin);
    freopen((root / "host.out").c_str(), "w", stdout);
    execl(host.c_str(), host.c_str(), keeper.c_str(), "3", nullptr);
    _exit(127);
  }
  std::string text;
  for (int i = 0; i < 100; ++i) {
    if (auto got = selftest::kept_screen(*app, 3);
        got && got->find("second line") != std::string::npos) {
      text = *got;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ::unsetenv("OMBREL_KEEPER_DIR");
  fs::remove_all(root);
  EXPECT_NE(text.find("first line"), std::string::npos) << text;
  // The screen follows the history's line feed; nothing of it is lost.
  EXPECT_NE(text.find('\n'), std::string::npos);
}

}  // namespace
