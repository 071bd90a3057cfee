/*
 * Finds the name of the program that holds a pane's terminal while the shell waits. The terminal
 * is asked for its foreground process group, and that number is used as a process id to read the
 * name from /proc. The raw name is then cut down to a bare program name. Nothing is kept between
 * calls, so each one looks afresh.
 */
#include "term/fg.h"

#include <unistd.h>


#include "base/file.h"
#include "base/utf8.h"

namespace vsl_term::fg {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string proc_file(std::int32_t pid, const char* name) {
  auto data = base::read_file("/proc/" + std::to_string(pid) + "/" + name, 65'536);
  return data ? std::move(*data) : std::string();
}

}  // namespace

std::optional<std::int32_t> Probe::foreground() const {
  if (pid == 0 || fd < 0) return std::nullopt;
  pid_t group = ::tcgetpgrp(fd);
  // A failed query gives -1, and a group equal to pid means the shell itself is in front; both
  // count as no foreground program.
  if (group <= 0 || group == pid) return std::nullopt;
  return static_cast<std::int32_t>(group);
}

std::optional<std::string> Probe::program_name() const {
  auto group = foreground();
  if (!group) return std::nullopt;
  // The argument area holds the arguments NUL-separated, the first argument
  // first; the command name is the kernel's short name of the program.
  std::string args = proc_file(*group, "cmdline");
  std::string first = args.substr(0, args.find('\0'));
  if (first.empty()) {
    first = proc_file(*group, "comm");
    if (!first.empty() && first.back() == '\n') first.pop_back();
  }
  if (first.empty()) return std::nullopt;
  return clean_name(base::utf8::sanitize(first));
}

std::optional<std::string> clean_name(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  if (name.starts_with('-')) name.remove_prefix(1);
  // Only a copy of the last four bytes is lowered, so "C:\Tools\Vim.EXE" becomes "Vim" with its
  // case kept.
  if (name.size() >= 4) {
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (tail == ".exe") name.remove_suffix(4);
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace vsl_term::fg
