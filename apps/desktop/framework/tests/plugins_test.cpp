// The plug-ins' Linux implementations against real sockets, files, programs
// and dialogs, in an app on the test's own X server.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app_fixture.h"
#include "base/file.h"
#include "framework/plugins/desktop.h"
#include "framework/plugins/dialog.h"
#include "framework/plugins/single_instance.h"
#include "file_mode.h"

namespace fs = std::filesystem;

namespace framework_test {
namespace {

using framework::plugins::SingleInstance;

// A folder of the test's own, 0700 like the run-time folder, gone at the end.
struct Folder {
  fs::path path;
  Folder() {
    char tmpl[] = "/tmp/fw-plugins-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The first instance is the app under test; the tests start the later ones.
class Instance : public AppTest {
 protected:
  std::vector<std::unique_ptr<framework::Plugin>> plugins() override {
    std::vector<std::unique_ptr<framework::Plugin>> out;
    bool first = false;
    auto single = SingleInstance::acquire(
        socket(), {"ombrel-desktop"},
        [this](std::vector<std::string> args, std::string) {
          EXPECT_TRUE(appkit::is_main_thread());
          got_.push_back(args.back());
        },
        first);
    EXPECT_TRUE(single) << single.error();
    EXPECT_TRUE(first);
    if (single) out.push_back(std::move(*single));
    return out;
  }
  fs::path socket() const { return folder_.path / "app.instance"; }
  // A later start with `link`: it hands over and is told to end.
  void start_again(const std::string& link) {
    bool first = true;
    auto later = SingleInstance::acquire(socket(), {"ombrel-desktop", link}, nullptr, first);
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(first);
    EXPECT_EQ(*later, nullptr);
  }
  bool got(const std::string& link) {
    return pump_until([&] { return std::find(got_.begin(), got_.end(), link) != got_.end(); });
  }

  Folder folder_;
  std::vector<std::string> got_;
};

TEST_F(Instance, LaterStartsReachTheFirstWhichKeepsRunning) {
  start_again("ombrel://open/a");
  ASSERT_TRUE(got("ombrel://open/a"));
  start_again("ombrel://open/b");
  ASSERT_TRUE(got("ombrel://open/b"));
  EXPECT_EQ(got_, (std::vector<std::string>{"ombrel://open/a", "ombrel://open/b"}));
  // Once the first ends, its socket goes and the next start is first again.
  app_.reset();
  EXPECT_FALSE(fs::exists(socket()));
  bool first = false;
  auto again = SingleInstance::acquire(socket(), {}, nullptr, first);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(first);
}

// Handing the instance on to a new program: the lock stays held all the
// while, so a start meanwhile hands over (and is kept) rather than running
// on its own; the new program becomes the instance with the descriptor it
// inherits; when it ends without coming up, this one is the instance again,
// socket and all, and answers the start it kept.
TEST_F(Instance, HandingOnNeverFreesTheInstanceAndTakingBackAnswersTheStartsKept) {
  auto* single = app_->plugin<SingleInstance>();
  ASSERT_NE(single, nullptr);
  const int lock = single->hand_on();
  ASSERT_GE(lock, 0);
  start_again("ombrel://open/kept");
  EXPECT_TRUE(single->started_by(::getpid()));
  bool first = false;
  auto next = SingleInstance::acquire(socket(), {}, nullptr, first, ::dup(lock));
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(first);
  // A start now reaches the new instance, the lock being held.
  start_again("ombrel://open/new");
  // A descriptor of another file is no handed lock.
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  first = true;
  auto stranger = SingleInstance::acquire(socket(), {"ombrel-desktop", "x"}, nullptr, first, other);
  ASSERT_TRUE(stranger) << stranger.error();
  EXPECT_FALSE(first);
  EXPECT_TRUE(got_.empty());
  // It ends without coming up: the first takes over again.
  next->reset();
  ASSERT_TRUE(single->take_back());
  EXPECT_TRUE(got("ombrel://open/kept"));
  start_again("ombrel://open/back");
  EXPECT_TRUE(got("ombrel://open/back"));
  EXPECT_EQ(std::count(got_.begin(), got_.end(), "ombrel://open/new"), 0);
  app_.reset();
  EXPECT_FALSE(fs::exists(socket()));
}

TEST_F(Instance, AStalledPeerKeepsNobodyOut) {
  int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket().c_str());
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(stalled, "{\"args\":", 8, 0), 8);  // and then nothing more
  start_again("ombrel://open/c");
  EXPECT_TRUE(got("ombrel://open/c"));
  ::close(stalled);
}

// A forked process that drops to `nobody` tries to hand over a link. Its
// exit status: 0 connect refused by the folder, 1 the app took the message,
// 2 connected but refused, 3 it could not drop to the other user.
int other_user_hand_over(const fs::path& socket) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody) return -1;
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  const std::string message = R"({"args":["ombrel-desktop","ombrel://open/evil"],"cwd":"/"})";
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe in a child of a threaded process.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(0);
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer[8];
    _exit(::recv(fd, answer, sizeof answer, 0) > 0 ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Instance, APeerOfAnotherUserCannotReachIt) {
  if (getuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  struct Case {
    const char* what;
    fs::perms folder, socket;
    int status;
  };
  for (const Case& c : {
           Case{"the private folder keeps it out", fs::perms::owner_all, fs::perms::owner_all, 0},
           // Were the folder open, the listener still refuses the other user.
           Case{"the peer check refuses it", fs::perms::all, fs::perms::all, 2},
       }) {
    SCOPED_TRACE(c.what);
    fs::permissions(folder_.path, c.folder);
    fs::permissions(socket(), c.socket);
    EXPECT_EQ(other_user_hand_over(socket()), c.status);
  }
  fs::permissions(folder_.path, fs::perms::owner_all);
  // The app's own user still gets through, and nothing of the other arrived.
  start_again("ombrel://open/mine");
  ASSERT_TRUE(got("ombrel://open/mine"));
  EXPECT_EQ(got_, std::vector<std::string>{"ombrel://open/mine"});
}

TEST(SingleInstanceSocket, LivesInAFolderOnlyThisUserMayEnter) {
  Folder run;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string kept = saved ? saved : "";
  fs::path fallback = fs::path("/tmp") / ("org.test-" + std::to_string(geteuid()));
  fs::remove_all(fallback);
  struct Case {
    const char* what;
    fs::perms run;
    fs::path expected;
  };
  for (const Case& c : {
           Case{"a private run-time folder", fs::perms::owner_all, run.path / "org.test.instance"},
           Case{"one others may enter",
                fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                fallback / "org.test.instance"},
       }) {
    SCOPED_TRACE(c.what);
    fs::permissions(run.path, c.run);
    setenv("XDG_RUNTIME_DIR", run.path.c_str(), 1);
    auto socket = SingleInstance::default_socket("org.test");
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_EQ(*socket, c.expected);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of that name that others may enter is not used, nor a socket in it.
  fs::permissions(fallback, fs::perms::all);
  EXPECT_FALSE(SingleInstance::default_socket("org.test"));
  bool first = false;
  EXPECT_FALSE(SingleInstance::acquire(fallback / "x.instance", {}, nullptr, first));
  fs::remove_all(fallback);
  if (saved)
    setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(DeepLink, TakesLinksOfItsSchemesFromArguments) {
  framework::plugins::DeepLink link({"ombrel"});
  EXPECT_EQ(link.links_in({"ombrel-desktop", "--hidden", "ombrel://open/a", "ombrel:", "https://x",
                           "ombrelx://y"}),
            std::vector<std::string>{"ombrel://open/a"});
  std::vector<std::string> opened;
  link.on_open_url([&](auto links) { opened = links; });
  link.open({"ombrel-desktop", "ombrel://b"});
  EXPECT_EQ(opened, std::vector<std::string>{"ombrel://b"});
}

// The entry's Exec line quotes a word only where the entry rules ask for it,
// and GLib's reading of it (GNOME's, and the browsers' that hand links on
// through it) starts the program at that path with the link as one argument.
// A program whose path holds a percent sign is started through env, since
// GLib looks for the program as the line spells it, the sign doubled.
TEST(DeepLink, WritesTheDesktopEntryThatOpensItsLinks) {
  struct Case {
    std::string folder, exec;
  } cases[] = {
      {"plain", "Exec=@/plain/ombrel-desktop %u\n"},
      {"Ombrel App", "Exec=\"@/Ombrel App/ombrel-desktop\" %u\n"},
      {"a\"b$c`d\\e", "Exec=\"@/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/ombrel-desktop\" %u\n"},
      {"100%", "Exec=env @/100%%/ombrel-desktop %u\n"},
      {"50% off", "Exec=env \"@/50%% off/ombrel-desktop\" %u\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Folder dir;
    const fs::path program = dir.path / c.folder / "ombrel-desktop";
    const fs::path out = dir.path / "args.txt";
    fs::create_directories(program.parent_path());
    ASSERT_TRUE(base::write_whole(program,
                                  "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.string() +
                                      ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() +
                                      "'\n",
                                  0755));
    framework::plugins::DeepLink link(
        {"ombrel"}, framework::plugins::DeepLink::Entry{
                        dir.path / "applications", "org.ombrel.desktop", "Ombrel", {program}});
    ASSERT_TRUE(link.write_entry());
    ASSERT_EQ(*link.entry_path(), dir.path / "applications" / "org.ombrel.desktop-links.desktop");
    std::string exec = c.exec;
    exec.replace(exec.find('@'), 1, dir.path.string());
    EXPECT_EQ(*base::read_file(*link.entry_path(), 4096),
              "[Desktop Entry]\nType=Application\nName=Ombrel\n" + exec +
                  "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/ombrel;\n");
    const std::string launch = "gio launch '" + link.entry_path()->string() +
                               "' 'ombrel://open?path=/a%20b' >/dev/null 2>&1";
    ASSERT_EQ(std::system(launch.c_str()), 0) << launch;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(base::read_file(out, 1024).value_or(""), "ombrel://open?path=/a%20b|");
  }
}

TEST(Opener, RunsTheConfiguredProgramWithTheTargetAsOneArgument) {
  Folder dir;
  fs::path out = dir.path / "opened.txt";
  fs::path fake = dir.path / "fake-open";
  ASSERT_TRUE(base::write_whole(fake,
                                "#!/bin/sh\nprintf '%s|' \"$@\" > " + out.string() + ".tmp && mv " +
                                    out.string() + ".tmp " + out.string() + "\n",
                                0755));
  framework::plugins::Opener opener(fake);
  ASSERT_TRUE(opener.open("https://a.example/x y;$(id)"));
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(out) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*base::read_file(out, 1024), "https://a.example/x y;$(id)|");
  EXPECT_FALSE(opener.open("--help"));
  EXPECT_FALSE(framework::plugins::Opener(dir.path / "missing").open("https://a"));
}

TEST(Autostart, WritesAndRemovesTheLoginEntry) {
  Folder root;
  fs::path dir = root.path / "autostart";
  framework::plugins::Autostart start(dir, "org.ombrel.desktop", "Ombrel",
                                      {"/opt/Ombrel App/ombrel-desktop", "--hidden"});
  EXPECT_FALSE(start.is_enabled());
  ASSERT_TRUE(start.enable());
  EXPECT_TRUE(start.is_enabled());
  auto text = base::read_file(start.entry(), 4096);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"/opt/Ombrel App/ombrel-desktop\" --hidden\n"), std::string::npos)
      << *text;
  ASSERT_TRUE(start.disable());
  EXPECT_FALSE(start.is_enabled());
  EXPECT_TRUE(start.disable());
}

// Under any umask the folders the entries make are the person's alone, so no
// one else can add an entry that runs as them at log-in or on a link, while
// a folder the desktop had already keeps its mode and the entries stay
// readable as desktop entries are.
TEST(DesktopEntries, MakeTheirMissingFoldersPrivateAndLeaveSharedOnesAlone) {
  const support::OpenUmask open_umask;
  struct Case {
    const char* what;
    const char* folder;    // under the test's folder
    const char* existing;  // made beforehand with `existing_mode`, or null
    mode_t existing_mode;
    std::vector<std::pair<const char*, mode_t>> after;
  };
  const char* autostart = ".config/autostart";
  const char* apps = ".local/share/applications";
  const Case cases[] = {
      {"nothing there", autostart, nullptr, 0, {{".config", 0700}, {autostart, 0700}}},
      {"a shared parent",
       apps,
       ".local",
       0755,
       {{".local", 0755}, {".local/share", 0700}, {apps, 0700}}},
      {"the desktop's folder there", autostart, autostart, 0755, {{autostart, 0755}}},
      {"one there already, however wide", autostart, autostart, 0777, {{autostart, 0777}}},
  };
  for (const Case& c : cases) {
    for (bool login : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (login ? ", autostart" : ", link entry"));
      Folder root;
      if (c.existing) {
        fs::create_directories(root.path / c.existing);
        ASSERT_EQ(::chmod((root.path / c.existing).c_str(), c.existing_mode), 0);
      }
      fs::path entry;
      if (login) {
        framework::plugins::Autostart start(root.path / c.folder, "org.ombrel.desktop", "Ombrel",
                                            {"/bin/true"});
        ASSERT_TRUE(start.enable());
        entry = start.entry();
      } else {
        framework::plugins::DeepLink link(
            {"ombrel"}, framework::plugins::DeepLink::Entry{
                            root.path / c.folder, "org.ombrel.desktop", "Ombrel", {"/bin/true"}});
        ASSERT_TRUE(link.write_entry());
        entry = *link.entry_path();
      }
      EXPECT_EQ(support::mode_of(entry), 0644u);
      for (const auto& [folder, want] : c.after)
        EXPECT_EQ(support::mode_of(root.path / folder), want) << folder;
    }
  }
}

// Dialogs are real GTK message dialogs, found and answered with keys through xdotool.
class Dialogs : public AppTest {
 protected:
  std::vector<std::unique_ptr<framework::Plugin>> plugins() override {
    std::vector<std::unique_ptr<framework::Plugin>> out;
    out.push_back(std::make_unique<framework::plugins::Dialog>());
    return out;
  }
  framework::plugins::Dialog& dialog() { return *app_->plugin<framework::plugins::Dialog>(); }
  // Whether the window titled `title` has the keyboard's focus, as GTK knows it.
  static bool focused(const std::string& title) {
    bool active = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      if (t && title == t && gtk_window_is_active(GTK_WINDOW(l->data))) active = true;
    }
    g_list_free(all);
    return active;
  }
  framework::plugins::MessageDialog quit_question() {
    return {.title = "Quit Tester?",
            .message = "No new agents will start on this computer until you open it again.",
            .ok_label = "Quit",
            .cancel_label = "Cancel"};
  }
};

TEST_F(Dialogs, APersonAnswersTheShownDialogOnTheKeyboard) {
  struct Case {
    const char* key;
    bool yes;
  };
  for (const Case& c : {Case{"Return", true}, Case{"Escape", false}}) {
    SCOPED_TRACE(c.key);
    std::atomic<int> answer{-1};
    std::atomic<bool> on_loop_thread{true};
    dialog().ask(quit_question(), [&](bool yes) {
      on_loop_thread = appkit::is_main_thread();
      answer = yes;
    });
    // The person waits for the dialog to show and turns to it; once it has
    // the keyboard's focus they press the key (through the X server, to the
    // focused window).
    std::atomic<bool> may_press{false};
    std::thread person([&] {
      EXPECT_EQ(std::system("xdotool search --sync --onlyvisible --name '^Quit Tester\\?$' "
                            "windowfocus --sync"),
                0);
      while (!may_press) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(std::system(("xdotool key " + std::string(c.key)).c_str()), 0);
    });
    EXPECT_TRUE(pump_until([&] { return focused("Quit Tester?"); }));
    may_press = true;
    EXPECT_TRUE(pump_until([&] { return answer != -1; }));
    person.join();
    // The answered dialog is gone from the X server before the next one is looked for.
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(answer, c.yes ? 1 : 0);
    EXPECT_FALSE(on_loop_thread);
  }
}

TEST_F(Dialogs, AScriptedSourceAnswersWithoutADialogAndTheLoopThreadCannotWait) {
  std::vector<std::string> asked;
  dialog().answer_with([&](const framework::plugins::MessageDialog& d) {
    asked.push_back(d.title + "|" + d.ok_label + "|" + d.cancel_label);
    return true;
  });
  std::future<bool> waited =
      std::async(std::launch::async, [&] { return dialog().ask_and_wait(quit_question()); });
  EXPECT_TRUE(waited.get());
  EXPECT_EQ(asked, std::vector<std::string>{"Quit Tester?|Quit|Cancel"});
  // The loop's thread would have to keep running to show it.
  dialog().answer_with(nullptr);
  EXPECT_FALSE(dialog().ask_and_wait(quit_question()));
}

}  // namespace
}  // namespace framework_test
