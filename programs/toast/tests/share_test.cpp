// The share in this process: where its folder is, and how a host treats
// connections that have not shown the token yet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share/msg.h"
#include "share/share.h"

namespace toast::share {
namespace {

// Sets the variables of one case and puts the old values back afterwards.
class Env {
 public:
  explicit Env(const std::map<std::string, const char*>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value)
        ::setenv(name.c_str(), value, 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ShareDir, FollowsTheVariablesAndCarriesTheVersion) {
  const std::string v = "/share-v" + std::to_string(kVersion);
  ASSERT_EQ(kVersion, 3u);  // the format with proofs and pushed flags is not version 2's
  struct Case {
    const char *share, *runtime, *state, *home;
    std::optional<std::string> want;
  } cases[] = {
      {"/s", "/run/user/1", "/st", "/h", "/s" + v},
      {"", "/run/user/1", "/st", "/h", "/run/user/1/tostary" + v},
      {nullptr, nullptr, "/st", "/h", "/st/tostary" + v},
      {nullptr, "relative", "", "/h", "/h/.local/state/tostary" + v},
      {nullptr, nullptr, "relative", nullptr, std::nullopt},
      {"", "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    Env env({{"TOSTARY_SHARE_DIR", c.share},
             {"XDG_RUNTIME_DIR", c.runtime},
             {"XDG_STATE_HOME", c.state},
             {"HOME", c.home}});
    EXPECT_EQ(Share::default_dir(), c.want) << (c.want ? *c.want : "none");
  }
}

// A host of its own in this process, on a scratch share folder.
class Hosting {
 public:
  explicit Hosting(std::chrono::milliseconds hello_time)
      : dir_(std::filesystem::temp_directory_path() /
             ("tostary-host-" + std::to_string(::getpid()))),
        share_(
            engine_, [] {}, [](sound::Bytes) {}, dir_.string(), hello_time) {
    note::Note n;
    n.title = "hosting";
    n.sticky = true;
    share_.post(std::move(n));
    std::ifstream(dir_ / "top-right.addr") >> port_;
  }
  ~Hosting() { std::filesystem::remove_all(dir_); }
  std::string role() { return share_.role_name(); }

  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }

 private:
  std::filesystem::path dir_;
  engine::Engine engine_;
  Share share_;
  std::uint16_t port_ = 0;
};

// Whether the host closed `fd` within `wait` (a bound that keeps a broken
// host from hanging the test, far from the host's own times).
bool closed_within(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && ::read(fd, &c, 1) == 0;
}

TEST(ShareHost, StrangersThatSayNothingAreBoundedInNumber) {
  Hosting host(std::chrono::minutes(2));
  ASSERT_EQ(host.role(), "host");
  std::vector<int> silent;
  for (std::size_t i = 0; i < kMaxPending; ++i) silent.push_back(host.connect());
  // One more is closed at once, long before the others' time is up.
  int extra = host.connect();
  EXPECT_TRUE(closed_within(extra, std::chrono::seconds(30)));
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "still waited for";
  }
  for (int fd : silent) ::close(fd);
  ::close(extra);
}

TEST(ShareHost, AHelloThatTricklesInIsCutOff) {
  Hosting host(std::chrono::milliseconds(300));
  ASSERT_EQ(host.role(), "host");
  const auto hello = frame(Hello{kVersion, std::string(64, 'a'), 1, config::Config{}.normalized()});
  int fd = host.connect();
  // One byte each 100 ms would take many seconds; every read alone is quick.
  std::size_t sent = 0;
  bool cut = false;
  for (; sent < hello.size() && !cut; ++sent) {
    if (::send(fd, &hello[sent], 1, MSG_NOSIGNAL) != 1) break;
    cut = closed_within(fd, std::chrono::milliseconds(100));
  }
  EXPECT_LT(sent, hello.size());
  ::close(fd);
}

}  // namespace
}  // namespace toast::share
