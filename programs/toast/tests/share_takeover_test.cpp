// The election of the corner's host when the last host is going away.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "share/share.h"

namespace toast::testing {
namespace {

// A host that is being killed: it still holds the corner's lock and its
// listener takes connections into the backlog, but it answers no hello.
// Then it is gone. A process posting meanwhile must take the corner over,
// not give up on the share.
TEST(ShareElection, AHostThatIsGoingAwayIsWaitedFor) {
  const auto dir = std::filesystem::temp_directory_path() / ("toast-takeover-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int lock = ::open((dir / "top-right.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::ofstream(dir / "top-right.addr") << ntohs(a.sin_port) << " " << std::string(32, 'a') << "\n";

  engine::Engine engine;
  share::Share share(engine, [] {}, [](sound::Bytes) {}, dir.string());
  std::thread poster([&] {
    note::Note n;
    n.title = "After the host";
    share.post(std::move(n));
  });
  // The poster's hello waits in the backlog; then the host is gone.
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  ::close(listener);
  ::close(lock);
  poster.join();
  EXPECT_EQ(share.role_name(), "host");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace toast::testing
