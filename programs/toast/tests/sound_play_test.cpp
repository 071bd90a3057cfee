// Card sounds through a real PulseAudio daemon of the test's own, with a null
// sink: what the program plays reaches the sink, and however many cards
// arrive at once, no more than eight of their sounds play together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_display.h"
#include "process.h"

namespace toast::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program run with its output into a file, ended by the test.
class Spawned {
 public:
  Spawned(std::vector<std::string> args, const fs::path& out, const std::string& pulse_server) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"PULSE_SERVER=" + pulse_server,
                                    "HOME=" + out.parent_path().string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Spawned() { end(); }
  bool running() const { return pid_ > 0; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the daemon reported of the playback streams (sink inputs): how many
// were opened, how many are open now, and the most that were open at once.
struct Streams {
  int opened = 0, open = 0, most = 0;
  bool recording = false;  // the monitor's recorder is connected
};

Streams streams_in(const std::string& events) {
  Streams s;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("'new' on source-output") != std::string::npos) s.recording = true;
    if (line.find("on sink-input") == std::string::npos) continue;
    if (line.find("'new'") != std::string::npos) {
      ++s.opened;
      s.most = std::max(s.most, ++s.open);
    } else if (line.find("'remove'") != std::string::npos) {
      --s.open;
    }
  }
  return s;
}

// Samples of 16-bit mono audio far from silence.
int loud_samples(const std::string& heard) {
  int loud = 0;
  for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(heard[i]) |
                                             (static_cast<std::uint8_t>(heard[i + 1]) << 8));
    loud += v > 1000 || v < -1000;
  }
  return loud;
}

template <class F>
bool wait_until(F done, std::chrono::seconds limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(CardSound, CardsPlayThroughTheSoundServerAndNoMoreThanEightAtOnce) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  const fs::path dir = fs::path(std::getenv("OMBREL_BUILD_DIR")) / "toast-sound-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string server = "unix:" + (dir / "native").string();
  Spawned daemon(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
       "--use-pid-file=no", "--log-target=file:" + (dir / "log").string(), "-L",
       "module-native-protocol-unix socket=" + (dir / "native").string() + " auth-anonymous=1",
       "-L", "module-null-sink sink_name=cards"},
      dir / "daemon.out", server);
  ASSERT_TRUE(daemon.running()) << "pulseaudio could not be run";
  const std::string info = "PULSE_SERVER=" + server + " pactl info >/dev/null 2>&1";
  ASSERT_TRUE(wait_until([&] { return std::system(info.c_str()) == 0; }))
      << "pulseaudio did not start; see " << (dir / "log");

  // The daemon's events, a line as each comes, once the subscription is
  // live: another client connecting is reported.
  Spawned events({"stdbuf", "-oL", "pactl", "subscribe"}, dir / "events", server);
  ASSERT_TRUE(wait_until([&] {
    return std::system(info.c_str()) == 0 &&
           read_file(dir / "events").find("'new' on client") != std::string::npos;
  }));
  Spawned recorder({"parec", "--device=cards.monitor", "--raw", "--format=s16le", "--channels=1",
                    "--rate=44100", "--latency-msec=20"},
                   dir / "heard.raw", server);
  // The monitor gives its first samples up to a second after the recorder
  // connects; the cards wait for them, so their sounds are recorded whole.
  ASSERT_TRUE(wait_until([&] {
    return streams_in(read_file(dir / "events")).recording && !read_file(dir / "heard.raw").empty();
  })) << "the monitor's recorder did not record";

  Process p({"serve"}, {{"TOSTARY_SHARE_DIR", (dir / "share").string()},
                        {"DISPLAY", display.name()},
                        {"PULSE_SERVER", server}});
  ASSERT_TRUE(p.line());
  // Twelve cards in one go, each with the longest sound (half a second).
  constexpr int kCards = 12;
  for (int i = 0; i < kCards; ++i)
    p.send(R"({"cmd":"post","id":"c)" + std::to_string(i) +
           R"(","title":"Careful","kind":"warn","sticky":true})");
  // Older cards make way for newer ones; each card was posted, with its sound.
  int posted = 0;
  while (posted < kCards) {
    auto line = p.line();
    ASSERT_TRUE(line) << posted << " cards posted";
    posted += line->starts_with(R"({"event":"posted")");
  }
  ASSERT_TRUE(wait_until([&] {
    auto s = streams_in(read_file(dir / "events"));
    return s.opened == kCards && s.open == 0;
  })) << read_file(dir / "events");
  const Streams seen = streams_in(read_file(dir / "events"));
  EXPECT_EQ(seen.opened, kCards);
  EXPECT_LE(seen.most, 8);
  EXPECT_GE(seen.most, 2) << "the sounds never overlapped: nothing was tested";

  // The sink heard them: samples far from silence. The recorder gets the
  // monitor's samples some time after they were played.
  std::string heard;
  EXPECT_TRUE(wait_until(
      [&] {
        heard = read_file(dir / "heard.raw");
        return loud_samples(heard) > 1000;
      },
      10s))
      << loud_samples(heard) << " loud samples in " << heard.size() << " bytes recorded";
  recorder.end();
  p.send(R"({"cmd":"quit"})");
  EXPECT_EQ(p.wait(), 0);
  events.end();
  daemon.end();
  fs::remove_all(dir);
}

// The threads of process `pid`.
int threads_of(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    (void)e;
    ++n;
  }
  return n;
}

// A sound server that takes connections and never answers (one that hangs):
// the cards still come and go, and the sounds cost no thread each.
TEST(CardSound, AHungSoundServerCostsNoThreadPerSound) {
  OwnDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
  const fs::path dir = fs::path(std::getenv("OMBREL_BUILD_DIR")) / "toast-hung-sound-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path socket = dir / "native";
  const int hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(hung, 256), 0);

  Process p({"serve"}, {{"TOSTARY_SHARE_DIR", (dir / "share").string()},
                        {"DISPLAY", display.name()},
                        {"PULSE_SERVER", "unix:" + socket.string()}});
  ASSERT_TRUE(p.line());
  // A silent card first, which starts the threads every card needs.
  p.send(R"({"cmd":"post","id":"quiet","title":"Quiet","sound":false})");
  ASSERT_EQ(p.line(), R"({"event":"posted","id":"quiet"})");
  const int before = threads_of(p.pid());
  // A card with a sound, again and again, faster than any would play.
  constexpr int kCards = 120;
  for (int i = 0; i < kCards; ++i) {
    p.send(R"({"cmd":"post","id":"c)" + std::to_string(i) +
           R"(","title":"Careful","kind":"warn"})");
    // Older cards make way (a "pushed" line each) for the new one.
    const std::string posted = R"({"event":"posted","id":"c)" + std::to_string(i) + R"("})";
    std::optional<std::string> line;
    while ((line = p.line()) && *line != posted) {
    }
    ASSERT_TRUE(line) << "card " << i << " was not posted";
  }
  // Beyond the time the server is given to answer, too.
  std::this_thread::sleep_for(3s);
  // The player's one thread.
  EXPECT_LE(threads_of(p.pid()), before + 1) << before << " threads before the sounds";
  p.send(R"({"cmd":"quit"})");
  EXPECT_EQ(p.wait(), 0);
  ::close(hung);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace toast::testing
