#pragma once
// Shell integration: start-up files that make zsh, bash and PowerShell report
// command starts, finished commands and the prompt's folder through private
// escape sequences, and the filter that takes those markers out of the output.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vsl_term::shell {

struct Bootstrap {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> dir;  // removed when the shell ends
};

// Prepares the launch of the shell `argv` (program first); nothing when it is
// not a shell we integrate with, when it is asked to run a command or skip its
// start-up files, or when the start-up files cannot be written.
std::optional<Bootstrap> bootstrap_with(const std::vector<std::string>& argv, bool keep_prompt);

// A fresh private folder ("{prefix}-{pid}-{n}" in the temporary folder, mode
// 0700). The temporary folder is shared with other users, so an existing
// entry of that name is never reused: another name is drawn.
std::optional<std::filesystem::path> temp_dir(std::string_view prefix);

struct ShellEvent {
  enum class Kind { Cwd, Start, Done } kind = Kind::Start;
  std::string text;                 // Cwd: the folder; Done: the command line
  std::optional<std::int32_t> code; // Done: the exit status
  bool operator==(const ShellEvent&) const = default;
};

// Removes the markers ESC "]7878;cwd=…", ESC "]7879;start…", ESC "]7879;done;…"
// (ended by BEL or ST) from program output, across reads.
class OscFilter {
 public:
  void feed(std::string_view bytes, std::string& out, std::vector<ShellEvent>& events);
  static constexpr std::size_t kMaxPending = 65'536;

 private:
  std::string pending_;
};

// The start-up scripts, exactly as written into the launch folder.
extern const char* const kZshScript;
extern const char* const kBashScript;
extern const char* const kPowerShellScript;

}  // namespace vsl_term::shell
