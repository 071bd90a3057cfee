#pragma once
// A keeper host stand-in for the client's tests: listens on a real Unix
// socket in a fresh folder and runs a script against the one connection it
// accepts, on its own thread.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "keeper/wire.h"

namespace keeper_test {

inline std::filesystem::path temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vsl-keeper-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// A listening Unix socket at `path`; -1 on failure.
inline int listen_at(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one frame and returns its JSON, or null when none could be read.
inline nlohmann::json read_json(int fd) {
  auto m = vsl_keeper::wire::read(fd);
  if (!m) return nullptr;
  auto v = vsl_keeper::wire::json(m->kind, m->payload);
  return v ? *v : nlohmann::json();
}

inline void write_bytes(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

inline void write_json(int fd, const nlohmann::json& v) {
  write_bytes(fd, vsl_keeper::wire::encode_json(v));
}

class FakeHost {
 public:
  using Script = std::function<void(int conn)>;

  explicit FakeHost(Script script) : folder_(temp_folder()), path_(folder_ / "1.sock") {
    listener_ = listen_at(path_);
    thread_ = std::thread([this, script = std::move(script)] {
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      script(conn);
      ::close(conn);
    });
  }
  ~FakeHost() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got a client
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    std::filesystem::remove_all(folder_);
  }
  const std::filesystem::path& path() const { return path_; }
  void join() { thread_.join(); }

 private:
  std::filesystem::path folder_, path_;
  int listener_ = -1;
  std::thread thread_;
};

// The usual start of a script: takes the client's hello and answers `answer`.
inline nlohmann::json greet(int conn, const nlohmann::json& answer = {
                                          {"t", "hello"}, {"proto", 1}, {"min", 1}}) {
  nlohmann::json hello = read_json(conn);
  write_json(conn, answer);
  return hello;
}

}  // namespace keeper_test
