// The folders and files the app makes for the person are theirs alone
// whatever the umask it runs under: the data folder with the preferences,
// the log and the web views' data and cookie store, and the Ombrel home with
// the app's marks. A first start under umask 000 and under 022, and a start
// over folders and files an earlier version left open to others.
#include <sys/stat.h>

#include "tests/e2e/end_to_end.h"

namespace e2e {
namespace {

// Of `paths` below the run's folder, those others may read, write or enter,
// with their modes; a missing one is said so.
std::vector<std::string> open_to_others(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    struct stat st {};
    if (::lstat((root / p).c_str(), &st) != 0)
      out.push_back(p + " missing");
    else if (st.st_mode & 077)
      out.push_back(fmt::format("{} {:o}", p, st.st_mode & 07777));
  }
  return out;
}

class PrivateFiles : public EndToEnd {
 protected:
  // The app up on the stand-in's page, its web views' data made, then ended.
  void run_under(mode_t umask) {
    start_server();
    choose_server();
    const auto from = slurp(log()).size();
    const mode_t before = ::umask(umask);
    start_app();
    ::umask(before);
    ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
    ASSERT_TRUE(logged("window main: shown")) << slurp(log());
    // The app's mark is written once its helper runs, which may come after
    // the window; a run ended before that leaves the earlier mark unwritten.
    ASSERT_TRUE(wait_until([&] {
      return log_since(from).find("helper: running") != std::string::npos;
    })) << log_since(from);
    wait_until(
        [&] {
          struct stat st {};
          return ::lstat((root / "home" / "app.json").c_str(), &st) == 0 && !(st.st_mode & 077);
        },
        10s);
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "data" / "webkit" / "default" / "cookies.sqlite"); }))
        << slurp(log());
    stop_app();
    stop_server();
  }
  // What the app makes, and the folders that hold what the web engine's
  // processes and the helper make under the umask they run with: only the
  // person can enter those.
  void expect_private() {
    EXPECT_EQ(
        open_to_others(
            root,
            {"data", "data/prefs.json", "data/prefs.json.lock", "data/ombrel-app.log",
             "data/webkit", "data/webkit/default", "data/webkit/default/cookies.sqlite",
             "data/webkit/cache", "data/webkit/cache/default",
             "data/webkit/cache/default/WebKitCache", "data/webkit/cache/default/CacheStorage",
             "data/webkit/cache/default/hsts-storage.sqlite", "data/webkit/default/mediakeys",
             "data/webkit/default/storage", "home", "home/app.json", "home/app-installed.json"}),
        std::vector<std::string>{});
  }
};

TEST_F(PrivateFiles, WhatTheAppMakesIsThePersonsAloneUnderAnyUmask) {
  for (mode_t umask : {mode_t(000), mode_t(022)}) {
    SCOPED_TRACE(umask);
    for (const char* folder : {"data", "home"}) {
      fs::remove_all(root / folder);
      fs::create_directories(root / folder);
      fs::permissions(root / folder, fs::perms::owner_all);
    }
    run_under(umask);
    expect_private();
  }
}

// Folders and files an earlier version made under a wide umask are narrowed.
TEST_F(PrivateFiles, FoldersAndFilesAnEarlierVersionLeftOpenAreNarrowed) {
  run_under(022);
  for (const char* wide :
       {"data", "home", "data/webkit", "data/webkit/default", "data/webkit/cache",
        "data/webkit/cache/default/WebKitCache", "data/webkit/default/storage"})
    fs::permissions(root / wide, fs::perms::all);
  for (const char* wide : {"data/prefs.json", "data/ombrel-app.log",
                           "data/webkit/default/cookies.sqlite", "home/app.json"})
    fs::permissions(root / wide, fs::perms(0666));
  run_under(022);
  expect_private();
}

}  // namespace
}  // namespace e2e
