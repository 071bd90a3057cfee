#pragma once
// The fake helper program serving a home's helper socket with a huddle key
// (its scenario's "huddle" object), in a home of the test's own, and the
// requests it recorded.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace huddle_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Whether `done` comes true within 20 s, asked every 5 ms.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

inline bool accepts(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A home folder under /tmp (short enough for `helper.sock` beside it).
class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/huddle-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    ::chmod(path_.c_str(), 0755);
  }
  ~Home() {
    stop();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path socket() const { return path_ / "helper.sock"; }
  fs::path record_file() const { return path_ / "record.jsonl"; }

  // Starts the fake with `huddle` as its scenario's "huddle" object (the
  // socket filled in), after stopping one that runs.
  void serve(nlohmann::json huddle) {
    stop();
    huddle["socket"] = socket().string();
    const fs::path scenario = path_ / "scenario.json";
    std::ofstream(scenario) << nlohmann::json{
        {"record", record_file().string()}, {"hello", false}, {"huddle", huddle}}.dump();
    const std::string program = std::string(std::getenv("OMBREL_FAKES")) + "/ombrel/ombrel";
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    std::string entry = "OMBREL_FAKE_SCENARIO=" + scenario.string();
    char* envp[] = {entry.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::execle(program.c_str(), program.c_str(), "run", "--app", static_cast<char*>(nullptr), envp);
      ::_exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
    ASSERT_TRUE(eventually([&] { return accepts(socket()); }));
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(input_);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

  // The requests the fake recorded, and what its deliveries heard.
  std::vector<nlohmann::json> recorded(const char* what) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_file());
    std::string line;
    while (std::getline(in, line)) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.contains(what)) out.push_back(entry[what]);
    }
    return out;
  }
  std::vector<nlohmann::json> requests() const { return recorded("huddle"); }
  int hellos() const {
    int n = 0;
    for (const auto& r : requests()) n += r.value("kind", "") == "huddle-hello";
    return n;
  }

 private:
  fs::path path_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace huddle_test
