#include "framework/plugins/desktop.h"

#include <gio/gdesktopappinfo.h>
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

// One argument of a desktop entry's Exec key. It is quoted only when it holds
// a character the entry rules reserve (or is empty): openers that read the
// key by hand, such as xdg-open without a desktop it knows, take a quoted
// program's quotes for part of its name. Then the key's own string escapes.
std::string exec_word(const std::string& word) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string arg;
  const bool quote = word.empty() || word.find_first_of(reserved) != std::string::npos;
  for (char c : word) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  if (quote) arg = '"' + arg + '"';
  std::string out;
  for (char c : arg) {
    const char* escape = c == '\\'   ? "\\\\"
                         : c == '\n' ? "\\n"
                         : c == '\t' ? "\\t"
                         : c == '\r' ? "\\r"
                                     : nullptr;
    if (escape)
      out += escape;
    else
      out += c;
  }
  return out;
}

// $XDG_<name>_HOME, or `fallback` under the home folder.
std::filesystem::path xdg_home(const char* variable, const char* fallback) {
  if (const char* c = std::getenv(variable); c && *c == '/') return c;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / fallback;
}

// The command as an Exec line. A program whose path holds a percent sign is
// started through env: GLib looks for the program by the line's own
// spelling, where the sign is doubled, finds none and drops the entry.
std::string exec_line(const std::vector<std::string>& command) {
  std::string exec;
  if (!command.empty() && command.front().find('%') != std::string::npos) exec = "env";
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
                     "\nExec=" + exec_line(entry_->command) +
                     " %u\nTerminal=false\nNoDisplay=true" + "\nMimeType=" + types + "\n";
  auto path = *entry_path();
  if (auto now = base::read_file(path, 1 << 16); !now || *now != text) {
    if (auto made = make_shared_folder(entry_->folder); !made) return made;
    if (auto written = base::write_whole(path, text, 0644); !written) return written;
  }
  return associate();
}

base::Status DeepLink::associate() const {
  // GLib (gio open, GNOME, the browsers that hand links on through it)
  // learns which entries open a scheme from the person's associations and
  // the folders' caches, not from the entries themselves: the entry is added
  // to the person's associations, beside any handler the person chose.
  const std::string id = entry_->id + "-links.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
  if (!info) return {};  // a folder the desktop does not read
  const bool ours = g_desktop_app_info_get_filename(info) &&
                    std::filesystem::path(g_desktop_app_info_get_filename(info)) == *entry_path();
  base::Status status;
  for (const auto& s : schemes_) {
    if (!ours) break;
    const std::string type = "x-scheme-handler/" + s;
    bool known = false;
    GList* all = g_app_info_get_all_for_type(type.c_str());
    for (GList* a = all; a; a = a->next)
      known |=
          g_app_info_get_id(G_APP_INFO(a->data)) && id == g_app_info_get_id(G_APP_INFO(a->data));
    g_list_free_full(all, g_object_unref);
    if (known) continue;
    GError* error = nullptr;
    if (!g_app_info_add_supports_type(G_APP_INFO(info), type.c_str(), &error)) {
      status = base::fail("Could not make {} open {} links: {}", id, s, error->message);
      g_error_free(error);
    }
  }
  g_object_unref(info);
  return status;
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
  std::vector<char*> argv = {const_cast<char*>(program_.c_str()), const_cast<char*>(target.c_str()),
                             nullptr};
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

Autostart::Autostart(std::filesystem::path folder, std::string id, std::string app_name,
                     std::vector<std::string> command)
    : folder_(std::move(folder)),
      id_(std::move(id)),
      app_name_(std::move(app_name)),
      command_(std::move(command)) {}

std::filesystem::path Autostart::default_folder() {
  return xdg_home("XDG_CONFIG_HOME", ".config") / "autostart";
}

base::Status Autostart::enable() const {
  if (auto made = make_shared_folder(folder_); !made) return made;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + app_name_ +
                      "\nExec=" + exec_line(command_) +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return base::write_whole(this->entry(), entry, 0644);
}

base::Status Autostart::disable() const {
  std::error_code ec;
  std::filesystem::remove(entry(), ec);
  if (ec) return base::fail("Could not remove {}: {}", entry().string(), ec.message());
  return {};
}

bool Autostart::is_enabled() const {
  return std::filesystem::is_regular_file(entry());
}

}  // namespace framework::plugins
