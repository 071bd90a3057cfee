/*
 * Makes one process the owner of a Unix socket and lets later starts pass their arguments to it.
 * acquire first tries to connect: on success it sends one JSON object and closes, otherwise it
 * binds, listens and starts a thread. That thread reads one connection at a time, checks the
 * message and posts the callback to the main thread. Destroying the instance ends the thread and
 * removes the socket file.
 */
#include "platform/framework/plugins/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "platform/webkit/webkit.h"

namespace framework::plugins {

namespace {

base::Result<sockaddr_un> address(const std::filesystem::path& socket) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must leave room for the ending zero: with the 108 bytes Linux gives sun_path, 107 fit
  // and 108 are refused.
  if (socket.native().size() >= sizeof a.sun_path) return base::fail("The socket path {} is too long", socket.string());
  std::strcpy(a.sun_path, socket.c_str());
  return a;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct SingleInstance::Listener {
  int fd = -1;
  std::filesystem::path path;
  std::thread thread;
  ~Listener() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // The shutdown wakes the thread out of accept4, so this join can finish; destroying a thread
    // that is still joinable would end the process.
    if (thread.joinable()) thread.join();
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

std::filesystem::path SingleInstance::default_socket(const std::string& identifier) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return std::filesystem::path(dir && *dir ? dir : "/tmp") / (identifier + ".instance");
}

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& socket,
                                                                      const std::vector<std::string>& args,
                                                                      OnOther on_other, bool& first) {
  auto addr = address(socket);
  if (!addr) return std::unexpected(addr.error());
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return base::fail("Could not make a socket: {}", std::strerror(errno));
  if (::connect(client, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    bool sent = send_all(client, nlohmann::json{{"args", args}, {"cwd", cwd}}.dump());
    ::close(client);
    if (!sent) return base::fail("Could not reach the running instance at {}", socket.string());
    // A null instance is a success here, so callers must look at first before using the pointer.
    first = false;
    return nullptr;
  }
  ::close(client);
  // Nobody answers: a socket file left by an ended instance goes.
  std::error_code ec;
  std::filesystem::remove(socket, ec);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 8) != 0) {
    // Saved before close, which may change errno.
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return base::fail("Could not listen on {}: {}", socket.string(), why);
  }
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->listener_ = std::make_unique<Listener>();
  self->listener_->fd = fd;
  self->listener_->path = socket;
  self->listener_->thread = base::spawn_named("single instance", [fd, on_other = std::move(on_other)] {
    for (;;) {
      int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR) continue;
        return;  // the listener was shut down
      }
      std::string text;
      char buf[4096];
      // A stream has no message bounds, so the sender's close marks the end; the size check stops
      // reading once the text reaches 1 MiB.
      for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, 0)) > 0 && text.size() < (1u << 20);) text.append(buf, n);
      ::close(peer);
      auto message = nlohmann::json::parse(text, nullptr, false);
      // A failed parse gives a value that is no object, and a missing key reads as null, so both
      // are dropped here without an exception.
      if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string()) continue;
      std::vector<std::string> args;
      for (const auto& a : message["args"])
        if (a.is_string()) args.push_back(a.get<std::string>());
      std::string cwd = message["cwd"].get<std::string>();
      if (on_other) platform::webkit::on_main_thread([on_other, args, cwd] { on_other(args, cwd); });
    }
  });
  first = true;
  return self;
}

SingleInstance::~SingleInstance() = default;

}  // namespace framework::plugins
