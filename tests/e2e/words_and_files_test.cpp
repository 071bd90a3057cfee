// What a person meets of the app's files and its second starts: a page's
// downloads land in the download folder, settings that cannot be saved are
// said once and saved at the next change that can, and a second start that
// the running app does not take says why and ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The stand-in page saves a file it made ("d" on the page, once the page has
// the keys), with no download folder set and then with one that is missing:
// each time it lands there, made for it, and never in the folder the app
// was started from.
TEST_F(EndToEnd, APagesDownloadLandsInTheDownloadFolderMadeWhenMissing) {
  start_server();
  choose_server();
  const fs::path started_in = fs::current_path();
  struct Case {
    const char* name;
    std::string user_dirs;  // the XDG user-dirs file, "" for none
    fs::path folder;
  } cases[] = {
      {"no download folder set", "", root / "person" / "Downloads"},
      {"a download folder that is missing", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n",
       root / "person" / "Fetched files"},
  };
  std::size_t saved = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.user_dirs.empty()) std::ofstream(root / "config" / "user-dirs.dirs") << c.user_dirs;
    ASSERT_FALSE(fs::exists(c.folder));
    start_app();
    ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
    ASSERT_TRUE(reported("page-facts", saved + 1));
    // The drawer takes the keys as it opens; then the page is given them.
    ASSERT_TRUE(shell_watched(1));
    click(1000, 130);
    key("d");
    ASSERT_TRUE(reported("downloaded", ++saved)) << slurp(log());
    EXPECT_EQ(reports("downloaded").back()["saved"], true) << slurp(log());
    EXPECT_EQ(slurp(c.folder / "standin.txt"), "made by the stand-in page\n") << slurp(log());
    EXPECT_FALSE(fs::exists(started_in / "standin.txt"));
    fs::remove(started_in / "standin.txt");
    stop_app();
  }
  EXPECT_FALSE(fs::exists(root / "person" / "Downloads" / "standin (1).txt"));
}

// A page may show a file it saved in its folder only on the person's click
// in it, as every opening outside the app follows one: asked on a key of the
// page's own, nothing opens; asked on a click of its button, the folder does.
TEST_F(EndToEnd, ASavedFilesFolderOpensOnlyOnThePersonsClick) {
  env["OMBREL_OPENER"] =
      (fs::path(std::getenv("OMBREL_BUILD_DIR")) / "tests/fakes/opener/opener").string();
  const fs::path opened = root / "opened";
  env["OMBREL_FAKE_OPENER_LOG"] = opened.string();
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  click(1000, 130);  // the page takes the keys
  key("d");
  ASSERT_TRUE(reported("downloaded")) << slurp(log());
  ASSERT_EQ(reports("downloaded").back()["saved"], true) << slurp(log());

  key("r");
  ASSERT_TRUE(reported("reveal")) << slurp(log());
  EXPECT_EQ(reports("reveal").back(),
            (json{{"err", "A saved file's folder opens only on the person's click."}}));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(opened)) << slurp(opened);

  // The button's middle; the page lies below the window's menu bar, which
  // takes what the page lacks of the window's 800 points.
  const auto at = reports("reveal-at").back();
  ASSERT_TRUE(reported("boxes"));
  const double bar = 800 - reports("boxes").back()["height"].get<double>();
  click(at["x"].get<double>() + at["width"].get<double>() / 2,
        at["y"].get<double>() + at["height"].get<double>() / 2 + bar);
  ASSERT_TRUE(reported("reveal", 2)) << slurp(log());
  EXPECT_EQ(reports("reveal").back(), (json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return fs::exists(opened); })) << slurp(log());
  EXPECT_EQ(slurp(opened), "\"" + (root / "person" / "Downloads").string() + "\"\n");
  stop_app();
}

// Stands for a read-only data folder, also for root, whom permissions do
// not stop: an immutable folder takes no new file (the files already there
// take their lines).
class UnwritableData : public EndToEnd {
 protected:
  void seal(bool on) {
    const std::string folder = (root / "data").string();
    if (::geteuid() == 0)
      ASSERT_TRUE(sh(std::string("chattr ") + (on ? "+i" : "-i") + " '" + folder + "'"));
    else
      fs::permissions(folder,
                      on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    sealed = on;
  }
  void TearDown() override {
    if (sealed) seal(false);
    EndToEnd::TearDown();
  }
  bool sealed = false;
};

// The person chose the stand-in before the folder became read-only. The app
// still starts on it, says once (in the log and among its problems) that its
// settings cannot be saved, however often it tries, and does not switch on
// start at log-in, which it could not remember having done. Once the folder
// takes files again, the next change saves everything it kept, and the
// start after that switches start at log-in on, once.
TEST_F(UnwritableData, SettingsThatCannotBeSavedAreSaidOnceAndSavedAtTheNextChangeThatCan) {
  start_server();
  choose_server();
  // What the app adds to the folder, there already; what it writes anew in
  // it (prefs.json through a temporary file) cannot be.
  for (const char* f : {"ombrel-app.log", "prefs.json.lock"}) std::ofstream(root / "data" / f);
  std::ofstream(root / "data" / "app-problems.json") << "[]";
  for (const char* d : {"webkit", "keeper"}) fs::create_directories(root / "data" / d);
  seal(true);

  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  ASSERT_TRUE(logged("problem: prefs: The app's settings could not be saved: Could not write "))
      << slurp(log());
  EXPECT_TRUE(logged("start: start at log-in waits until the app's settings can be saved"));
  const fs::path autostart = root / "config" / "autostart" / "org.ombrel.desktop.desktop";
  EXPECT_FALSE(fs::exists(autostart));
  // Start-up saved twice (the record of start at log-in, then its undoing):
  // said once.
  EXPECT_EQ(count_of(slurp(log()), "The app's settings could not be saved"), 1u) << slurp(log());

  // The folder takes files again: the frames saved at the end go in, with
  // the server chosen and the rest the app kept.
  seal(false);
  stop_app();
  EXPECT_TRUE(logged("prefs: the settings are saved again")) << slurp(log());
  auto saved = json::parse(slurp(root / "data" / "prefs.json"), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << slurp(root / "data" / "prefs.json");
  EXPECT_EQ(saved["server"], origin);
  EXPECT_EQ(saved["autostartSet"], false);
  EXPECT_TRUE(saved["mainFrame"].is_object()) << saved.dump();
  EXPECT_FALSE(fs::exists(autostart));

  const auto before = slurp(log()).size();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << log_since(before);
  EXPECT_TRUE(logged("start: start at log-in is on from this first start")) << log_since(before);
  EXPECT_TRUE(fs::exists(autostart));
  EXPECT_EQ(log_since(before).find("could not be saved"), std::string::npos) << log_since(before);
  stop_app();
}

// The running app takes a later start's request over its socket. With all
// the places it serves at once taken (stalled starts), a second start cannot
// hand it over: it says why and ends, and no second app comes up on the
// same folders. Once the places are free, a start hands over and ends well.
TEST_F(EndToEnd, ASecondStartTheRunningAppDoesNotTakeSaysWhyAndEnds) {
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  const fs::path socket_path = root / "run" / "org.ombrel.desktop.instance";
  std::vector<int> stalled;
  for (int i = 0; i < 32; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << i;
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);  // all of them taken in by the app

  const std::string starting = "Ombrel 0.1.28 (";
  const pid_t second = spawn({(root / "bin" / "ombrel-desktop").string(), "ombrel:?path=/other"},
                             env, root / "second.out");
  EXPECT_EQ(wait_exit(second, 20s), 1) << slurp(root / "second.out");
  const std::string said = slurp(root / "second.out");
  EXPECT_NE(said.find("Ombrel is already running, but it did not take this start's request. "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(" This start ends.\n"), std::string::npos) << said;
  EXPECT_EQ(count_of(slurp(log()), starting), 1u) << slurp(log());
  EXPECT_EQ(count_of(slurp(log()), "front: started the front door"), 1u) << slurp(log());
  EXPECT_EQ(kill(app, 0), 0);

  for (int fd : stalled) ::close(fd);
  const pid_t third = spawn({(root / "bin" / "ombrel-desktop").string()}, env, root / "third.out");
  EXPECT_EQ(wait_exit(third, 20s), 0) << slurp(root / "third.out");
  EXPECT_EQ(count_of(slurp(log()), starting), 1u) << slurp(log());
  stop_app();
}

}  // namespace
