#include "framework/plugins/desktop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/file.h"
#include "base/process.h"

extern char** environ;

namespace framework::plugins {

namespace {

// One argument of a desktop entry's Exec key, quoted by the entry rules.
std::string exec_word(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// $XDG_<name>_HOME, or `fallback` under the home folder.
std::filesystem::path xdg_home(const char* variable, const char* fallback) {
  if (const char* c = std::getenv(variable); c && *c == '/') return c;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / fallback;
}

std::string exec_line(const std::vector<std::string>& command) {
  std::string exec;
  for (const auto& w : command) exec += (exec.empty() ? "" : " ") + exec_word(w);
  return exec;
}

// Makes a folder the desktop shares with other programs, when it is missing,
// and those above it, the person's alone: no one else may add an entry there
// that would run as them. One that exists keeps the mode it was given.
base::Status make_shared_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  return base::make_private_folder(folder);
}

}  // namespace

std::filesystem::path DeepLink::default_folder() {
  return xdg_home("XDG_DATA_HOME", ".local/share") / "applications";
}

std::optional<std::filesystem::path> DeepLink::entry_path() const {
  if (!entry_) return std::nullopt;
  return entry_->folder / (entry_->id + "-links.desktop");
}

void DeepLink::setup(App&) {
  // Without the entry links still arrive from a start by hand; nothing to tell anyone.
  (void)write_entry();
}

base::Status DeepLink::write_entry() const {
  if (!entry_) return {};
  std::string types;
  for (const auto& s : schemes_) types += "x-scheme-handler/" + s + ";";
  // Only for opening links: the app's own launcher stays the one people see.
  std::string text = "[Desktop Entry]\nType=Application\nName=" + entry_->app_name +
                     "\nExec=" + exec_line(entry_->command) + " %u\nTerminal=false\nNoDisplay=true" +
                     "\nMimeType=" + types + "\n";
  auto path = *entry_path();
  if (auto now = base::read_file(path, 1 << 16); now && *now == text) return {};
  if (auto made = make_shared_folder(entry_->folder); !made) return made;
  return base::write_whole(path, text, 0644);
}

std::vector<std::string> DeepLink::links_in(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  for (const auto& a : args)
    for (const auto& s : schemes_)
      if (a.size() > s.size() + 1 && a.compare(0, s.size(), s) == 0 && a[s.size()] == ':') {
        out.push_back(a);
        break;
      }
  return out;
}

void DeepLink::open(const std::vector<std::string>& args) {
  auto links = links_in(args);
  if (!links.empty() && handler_) handler_(std::move(links));
}

base::Status Opener::open(const std::string& target, std::function<void()> ended) const {
  // The target is one argument, never a shell word, and never taken for an option.
  std::vector<char*> argv = {const_cast<char*>(program_.c_str()), const_cast<char*>(target.c_str()), nullptr};
  if (!target.empty() && target[0] == '-') return base::fail("Refused to open \"{}\"", target);
  pid_t pid = 0;
  int rc = 0;
  {
    auto starting = base::starting_process();
    rc = posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
  }
  if (rc != 0) return base::fail("Could not run {}: {}", program_.string(), std::strerror(rc));
  // Reaped on a thread of its own so that no zombie stays behind (here,
  // when no thread can be had).
  auto reap = [pid, ended = std::move(ended)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended) ended();
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();
  }
  return {};
}

Autostart::Autostart(std::filesystem::path folder, std::string id, std::string app_name, std::vector<std::string> command)
    : folder_(std::move(folder)), id_(std::move(id)), app_name_(std::move(app_name)), command_(std::move(command)) {}

std::filesystem::path Autostart::default_folder() {
  return xdg_home("XDG_CONFIG_HOME", ".config") / "autostart";
}


base::Status Autostart::enable() const {
  if (auto made = make_shared_folder(folder_); !made) return made;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + app_name_ + "\nExec=" + exec_line(command_) +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return base::write_whole(this->entry(), entry, 0644);
}

base::Status Autostart::disable() const {
  std::error_code ec;
  std::filesystem::remove(entry(), ec);
  if (ec) return base::fail("Could not remove {}: {}", entry().string(), ec.message());
  return {};
}

bool Autostart::is_enabled() const { return std::filesystem::is_regular_file(entry()); }

}  // namespace framework::plugins
