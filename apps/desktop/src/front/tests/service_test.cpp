// The background service's side: the helper socket's path, the question on
// the service's socket (with real sockets of the test's own), its status
// file, the front door's list and the check of who serves a socket.
#include "front/service.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "app/lookups.h"
#include "base/file.h"
#include "front/peer.h"
#include "front/tests/front_app.h"
#include "identity/homes.h"

namespace {

using namespace front_test;
constexpr const char* kOther = "http://127.0.0.1:2";

// A listening socket at `path`; how it answers is the test's.
int listen_at(const fs::path& path) {
  // bind makes the socket file but not the folders above it.
  fs::create_directories(path.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the field, so the path stays
  // terminated; a longer path would be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  // Listening before the function returns lets a client connect at once: the kernel queues the
  // connection until the service's thread accepts it.
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

std::string read_line(int fd) {
  std::string line;
  // One byte at a time, so nothing after the newline is consumed. The newline is put back even at
  // the end of the stream, so a connection closed without a word gives just "\n".
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line + "\n";
}

// A fake service on `path`: each connection gets the question read and then
// `answer` written; with `close_after` the connection is closed, otherwise
// it is left open until the service ends.
class FakeService {
 public:
  FakeService(const fs::path& path, std::string answer, bool close_after)
      : fd_(listen_at(path)), answer_(std::move(answer)), close_after_(close_after) {
    // Started in the body, when all members exist and the socket already listens.
    thread_ = std::thread([this] {
      std::vector<int> open;
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Either the shutdown in the destructor makes accept fail, or a connection slips in after
        // `stopping_` was set; both end the loop.
        if (c < 0 || stopping_) {
          if (c >= 0) ::close(c);
          break;
        }
        // Stored before the answer is written, so a client that has its answer can count on its
        // question being in the list.
        questions_.push_back(read_line(c));
        ++connections_;
        // An empty answer writes nothing, which together with an open connection makes a silent
        // service.
        if (!answer_.empty()) base::write_all(c, answer_);
        if (close_after_)
          ::close(c);
        else
          open.push_back(c);
      }
      for (int c : open) ::close(c);
    });
  }
  ~FakeService() {
    // The order matters: the flag first, then the shutdown that wakes a blocked accept, then the
    // join. The descriptor is closed last, because its number could be reused while the thread
    // still calls accept on it.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int connections() const { return connections_; }
  std::vector<std::string> questions_;

 private:
  int fd_;
  std::string answer_;
  bool close_after_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class Service : public FrontApp {
 protected:
  void SetUp() override {
    // The base set-up comes first. Its tear-down puts the default timing back, so the short waits
    // below do not reach other tests.
    FrontApp::SetUp();
    // The question's waits, shortened tenfold.
    front::timing().question_timeout = 300ms;
    front::timing().question_pause = 50ms;
    front::timing().question_give_up = 1000ms;
  }
  // About 47 bytes with the test's folder under /tmp, well below the limit of 100, so the socket
  // lies in that folder and not under a hashed name.
  fs::path service_socket() const { return front::socket_for(root_ / ".ombrel" / "front"); }
};

TEST(SocketFor, KeepsAHundredBytesAndHashesTheHomeBeyond) {
  // "/tmp/" and 83 letters are 88 bytes, and "/helper.sock" adds 12, which gives exactly 100. One
  // letter more gives 101 and the hashed name. Socket addresses have a small fixed field for the
  // path, so a long home could not be bound directly.
  const fs::path at_limit = "/tmp/" + std::string(83, 'a');
  EXPECT_EQ(front::socket_for(at_limit), at_limit / "helper.sock");
  EXPECT_EQ((at_limit / "helper.sock").native().size(), 100u);
  const fs::path beyond = at_limit.native() + "b";
  // Written out in full, because both sides work out this path separately and must agree; a change
  // in the hashing would part them.
  EXPECT_EQ(front::socket_for(beyond),
            fs::path("/tmp") / ("ombrel-" + std::to_string(::getuid())) /
                "01a67fc181405cacc9d57598ac85f33b7d101e524652fd259548e32681a857ab.sock");
  EXPECT_NE(front::socket_for(beyond.native() + "c"), front::socket_for(beyond.native() + "d"));
}

TEST_F(Service, AServiceThatAnswersOkIsAFrontDoorAndKeepsTheHeldServers) {
  // The spaces and the newline around the object show that the answer is read as JSON and not
  // compared as text.
  FakeService service(service_socket(), "  {\"ok\": true}\n", true);
  make_app([](app::Facts& f) { f.clock = &base::SystemClock::instance(); });
  hold_saved(kOther, "Bee");
  app_->others.with([&](std::vector<app::Other>& others) {
    // A stand-by keeper on the app's own home. The check of home() below shows that beside_service
    // replaces it by one on the server's own home.
    others.push_back({std::nullopt, kOther, "Bee",
                      helper::Keeper::service(app_->home(), app_->log_file(), {})});
  });
  front::beside_service(app_);
  EXPECT_TRUE(front::BY_SERVICE);
  ASSERT_EQ(service.questions_.size(), 1u);
  EXPECT_EQ(service.questions_[0], std::string(front::kQuestion));
  // Counts the closing newline: 24 bytes of JSON and one more.
  EXPECT_EQ(front::kQuestion.size(), 25u);
  auto kept = app::keeper_for(*app_, kOther);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->state().state, "service");
  EXPECT_EQ(kept->home(), identity::home_for(app_->home(), kOther));
  EXPECT_TRUE(logged("front: the background service is a front door and keeps every Ombrel's "
                     "helper; the app starts none"));
  EXPECT_TRUE(logged("front: the app's 1 Ombrel(s) beside ~/.ombrel are on the list the "
                     "background service's front door reads"));
  // With the service as front door, ensure must not start a second one for the same servers.
  EXPECT_FALSE(front::ensure(app_));
  EXPECT_FALSE(app_->front.get());
}

TEST_F(Service, ASilentServiceTimesOutAndIsAskedAgain) {
  FakeService service(service_socket(), "", false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(front::ask_service(service_socket(), 300ms));
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the whole time-out was waited out on an open, silent connection;
  // the upper one is loose so that a busy machine passes.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);

  make_app([](app::Facts& f) { f.clock = &base::SystemClock::instance(); });
  front::beside_service(app_);
  // The count includes the direct ask_service above, so at least two of these connections come
  // from beside_service.
  EXPECT_GE(service.connections(), 3);  // asked again after each time-out
  EXPECT_FALSE(front::BY_SERVICE);
  EXPECT_FALSE(app_->front.get());  // nothing else to keep: no front door beside it
}

TEST_F(Service, AnOkOnAConnectionLeftOpenIsNotAnAnswer) {
  // The JSON is complete, but the end of the answer is the close of the connection, so the client
  // waits its 300 ms and says no.
  FakeService service(service_socket(), "{\"ok\":true}", false);
  EXPECT_FALSE(front::ask_service(service_socket(), 300ms));
}

TEST_F(Service, NoAnswerWithOtherServersStartsAFrontDoorBesideTheService) {
  make_app([](app::Facts& f) { f.clock = &base::SystemClock::instance(); });
  // The saved server is what calls for a door here; the silent service above had none to keep
  // beside it and got no door.
  hold_saved(kOther, "Bee");
  front::beside_service(app_);  // nothing listens
  EXPECT_FALSE(front::BY_SERVICE);
  ASSERT_TRUE(app_->front.get());
  EXPECT_TRUE(front::BESIDE_SERVICE);
}

TEST_F(Service, ASocketServedByAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(nobody);
  const fs::path folder = root_ / "open";
  fs::create_directories(folder);
  // mkdtemp makes the folder for its owner alone, so without this the other user could neither
  // reach the path nor create the socket in it.
  fs::permissions(root_, fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  const fs::path path = folder / "helper.sock";
  // The child writes one byte here once it listens, so the parent does not connect too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child leaves by _exit with a number of its own for each failure: exit would also run the
    // handlers and flush the buffers copied from the test process.
    if (::setuid(nobody->pw_uid) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    ::listen(fd, 1);
    (void)!::write(ready[1], "r", 1);
    // Returns only when the parent connects, so the child's clean end below also shows that the
    // refusal comes after connecting, from who serves the socket. MSG_NOSIGNAL matters because the
    // parent may have hung up already, and a SIGPIPE would kill the child.
    int c = ::accept(fd, nullptr, nullptr);
    (void)!::send(c, "{\"ok\":true}", 11, MSG_NOSIGNAL);
    ::close(c);
    ::_exit(0);
  }
  ::close(ready[1]);
  char r;
  // The parent has closed its writing end, so if the child dies early this read returns 0 and the
  // test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  auto fd = front::connect_own(path);
  ASSERT_FALSE(fd);
  EXPECT_NE(fd.error().find("is served by user " + std::to_string(nobody->pw_uid)),
            std::string::npos)
      << fd.error();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(front::ask_service(path, 300ms));  // nothing listens any more
}

TEST_F(Service, TheSocketFolderIsMadeOwnAndChecked) {
  const fs::path folder = root_ / "ombrel-sock";
  ASSERT_TRUE(front::own_socket_folder(folder));
  struct stat st{};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits too, so the mode must be 0700 and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  ::chmod(folder.c_str(), 0755);
  // An existing folder with a wrong mode is refused and not quietly repaired.
  EXPECT_NE(front::own_socket_folder(folder).error().find("mode 0755 instead of 0700"),
            std::string::npos);
  ::chmod(folder.c_str(), 0700);
  // Only root may give a folder away, so this part is left out for other users.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_NE(front::own_socket_folder(folder).error().find("belongs to user 65534"),
              std::string::npos);
  }
  // The target is the test's own folder, which mkdtemp made with mode 0700, so being a link is the
  // one thing wrong with it.
  fs::create_symlink(root_, root_ / "link");
  EXPECT_FALSE(front::own_socket_folder(root_ / "link"));
  // The hashed folder of this user is where the check applies.
  EXPECT_TRUE(front::in_hashed_folder(front::socket_for("/tmp/" + std::string(120, 'x'))));
  EXPECT_FALSE(front::in_hashed_folder(front::socket_for("/tmp/short")));
}

// front.json with "at" `age` ms before now.
class Status : public FrontApp {
 protected:
  // A fixed time handed to service_helper, so that ages are exact to the millisecond.
  static constexpr std::uint64_t kNow = 1'800'000'000'000;
  void write(const nlohmann::json& document) {
    std::ofstream(root_ / "front.json") << document.dump();
  }
  base::Result<front::ServiceHelper> ask(bool first, const std::string& origin = kOther) {
    return front::service_helper(root_, first, origin, kNow);
  }
  nlohmann::json entry(nlohmann::json fields) { return fields; }
};

TEST_F(Status, FreshFor15000MsAndNotAMillisecondLonger) {
  const nlohmann::json list = {{{"key", "first"}, {"program", "/opt/ombrel"}, {"home", "/h"}}};
  write({{"at", kNow - 15000}, {"ombrels", list}});
  auto fresh = ask(true);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->command, std::vector<std::string>{"/opt/ombrel"});
  EXPECT_EQ(fresh->home, "/h");
  write({{"at", kNow - 15001}, {"ombrels", list}});
  EXPECT_EQ(ask(true).error(), front::kServiceSilent);
  // A time ahead of now counts as fresh. Both numbers are unsigned, so a plain now minus "at"
  // would wrap round to a huge age.
  write({{"at", kNow + 5000}, {"ombrels", list}});
  EXPECT_TRUE(ask(true));
  // A status without a time is treated as too old; a missing file, below, gets a different
  // message.
  write({{"ombrels", list}});
  EXPECT_EQ(ask(true).error(), front::kServiceSilent);
  fs::remove(root_ / "front.json");
  EXPECT_EQ(ask(true).error(), front::kNoStatusYet);
}

TEST_F(Status, EntriesNameTheirCommandOrSayWhyNot) {
  // In the first entry the empty program is passed over and the 5 is dropped from the command,
  // leaving "a" and "b". In the other two an empty word makes the whole command unusable; what
  // then decides is the helper's state: "stopped" is an error, no state is a success with an empty
  // command.
  write({{"at", kNow},
         {"ombrels",
          {{{"key", kOther}, {"web", kOther}, {"program", ""}, {"command", {"a", 5, "b"}}},
           {{"key", "x"}, {"web", "http://c"}, {"command", {"a", ""}},
            {"helper", {{"state", "stopped"}}}},
           {{"key", "y"}, {"web", "http://d"}, {"command", {"a", ""}}}}}});
  EXPECT_EQ(ask(false)->command, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ask(false, "http://c").error(), front::kServiceStopped);
  auto none = ask(false, "http://d");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->command.empty());
  EXPECT_FALSE(none->home);
  EXPECT_EQ(ask(false, "http://e").error(), front::kNotKeptYet);
  // Only a "first" key is the first server, whatever "web" says.
  EXPECT_EQ(ask(true).error(), front::kNotKeptYet);
  write({{"at", kNow}, {"ombrels", nlohmann::json::array()}});
  EXPECT_EQ(ask(false).error(), front::kNotKeptYet);
}

class List : public FrontApp {
 protected:
  fs::path file() const { return root_ / "ombrels.json"; }
  nlohmann::json read() const {
    std::ifstream in(file());
    return nlohmann::json::parse(in);
  }
  // A list replaced by a new file gets another inode number, so an equal number shows that no such
  // replacement took place.
  ino_t inode() const {
    struct stat st{};
    ::stat(file().c_str(), &st);
    return st.st_ino;
  }
};

TEST_F(List, SeventeenServersGetTheSixteenSlots) {
  std::vector<std::pair<std::string, std::string>> servers;
  for (int i = 0; i < 17; ++i)
    servers.emplace_back("http://10.0.0." + std::to_string(i + 1), "S" + std::to_string(i));
  auto moved = front::move_list(root_, servers, std::nullopt);
  ASSERT_TRUE(moved && *moved);
  const auto doc = read();
  EXPECT_EQ(doc["ombrel"], 1);
  ASSERT_EQ(doc["others"].size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(doc["others"][i]["slot"], i);
    EXPECT_EQ(doc["others"][i]["web"], servers[i].first);
  }
  // The layout: two-space indents, keys in byte order, one newline.
  auto text = base::read_file(file(), 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\n  \"ombrel\": 1,\n  \"others\": [\n    {\n      \"name\": \"S0\","));
  EXPECT_TRUE(text->ends_with("}\n"));
}

TEST_F(List, KeepsWhatItDoesNotKnowAndWritesNothingWithoutAChange) {
  std::ofstream(file()) << R"({"mine": {"x": 1}, "ombrel": 7, "others": [
    {"web": "http://10.0.0.1", "slot": 3, "extra": true}, "odd", {"slot": 0}]})";
  auto moved = front::move_list(root_,
                                {{"http://10.0.0.9", "  "},
                                 {"http://10.0.0.1", "again"},
                                 {"not an origin", "x"},
                                 {"http://10.0.0.4", "Four"},
                                 {"http://first.example", "F"}},
                                "http://first.example");
  ASSERT_TRUE(moved && *moved);
  auto doc = read();
  EXPECT_EQ(doc["mine"], (nlohmann::json{{"x", 1}}));
  // This field is set to 1 whatever it held, while the unknown "mine" beside it is kept.
  EXPECT_EQ(doc["ombrel"], 1);
  ASSERT_EQ(doc["others"].size(), 5u);
  EXPECT_EQ(doc["others"][1], "odd");
  EXPECT_EQ(doc["others"][0]["extra"], true);
  // Position 0 is taken, so the smallest free slot; the blank name is the origin.
  EXPECT_EQ(doc["others"][3], (nlohmann::json{{"web", "http://10.0.0.9"}, {"name", "http://10.0.0.9"}, {"slot", 1}}));
  // Position 3 is taken too.
  EXPECT_EQ(doc["others"][4], (nlohmann::json{{"web", "http://10.0.0.4"}, {"name", "Four"}, {"slot", 2}}));

  const auto before = inode();
  moved = front::move_list(root_, {{"http://10.0.0.4", "Four"}}, std::nullopt);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(*moved);
  EXPECT_EQ(inode(), before);
}

TEST_F(List, AnUnreadableListIsWrittenAfreshAndRemovingNeedsOne) {
  auto removed = front::remove_from_list(root_ / "none", "http://10.0.0.1");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  // Removing from a home that does not exist must not create it.
  EXPECT_FALSE(fs::exists(root_ / "none"));
  std::ofstream(file()) << "not json";
  // True even though no server was given, because the unreadable file was replaced by an empty
  // list.
  auto moved = front::move_list(root_, {}, std::nullopt);
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(read(), (nlohmann::json{{"ombrel", 1}, {"others", nlohmann::json::array()}}));
  ASSERT_TRUE(front::move_list(root_, {{"http://10.0.0.1", "A"}, {"http://10.0.0.2", "B"}},
                               std::nullopt));
  removed = front::remove_from_list(root_, "http://10.0.0.1");
  ASSERT_TRUE(removed && *removed);
  ASSERT_EQ(read()["others"].size(), 1u);
  EXPECT_EQ(read()["others"][0]["web"], "http://10.0.0.2");
  EXPECT_FALSE(*front::remove_from_list(root_, "http://10.0.0.1"));
}

TEST_F(List, WritersOnManyThreadsKeepEachOthersServers) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        auto moved = front::move_list(
            root_, {{"http://10.0.1." + std::to_string(t * 2 + round + 1), "x"}}, std::nullopt);
        EXPECT_TRUE(moved) << moved.error();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(read()["others"].size(), 2u * kThreads);
  // Leftover temporary files would mean that a writer did not finish its replacement of the list.
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace
