#pragma once
// Shell integration: start-up files that make zsh, bash and PowerShell report
// command starts, finished commands and the prompt's folder through private
// escape sequences, and the filter that takes those markers out of the output.
// The keeper build widens both: its scripts also report typeahead, and its
// filter also reads the working-folder and prompt-mark sequences that shells
// and prompt tools send on their own.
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
// start-up files, or when the start-up files cannot be written. `keeper`
// selects the keeper build's scripts.
std::optional<Bootstrap> bootstrap_with(const std::vector<std::string>& argv, bool keep_prompt,
                                        bool keeper = false);

// Whether `program`'s file name is PowerShell's ("pwsh", "powershell", with
// or without ".exe", in any case); "/" and "\\" both end a folder.
bool is_powershell(std::string_view program);

// PowerShell started as `argv` (program first), running `script` before its
// prompt: the arguments followed by "-NoExit" (unless given) and "-Command"
// `script`. Nothing when the program is not PowerShell or its arguments
// already decide what it runs (a command, an encoded command or a file).
std::optional<std::vector<std::string>> pwsh_launch(const std::vector<std::string>& argv,
                                                    std::string_view script);

// A fresh private folder ("{prefix}-{pid}-{n}" in the temporary folder, mode
// 0700). The temporary folder is shared with other users, so an existing
// entry of that name is never reused: another name is drawn.
//
// The first folder of each prefix in a process also sweeps away the folders
// of that prefix that this user's processes left when they ended without
// removing them (killed, or ended by a signal before their shells ended).
std::optional<std::filesystem::path> temp_dir(std::string_view prefix);
// Removes a folder `temp_dir` made, with everything in it (errors ignored).
void remove_temp_dir(const std::filesystem::path& dir);
// Removes every folder `temp_dir` made in this process that is still there:
// for a program that ends while its shells run.
void remove_temp_dirs();

struct ShellEvent {
  enum class Kind {
    Cwd,          // the prompt's folder, from our own marker
    Start,        // a command line is about to run
    Done,         // a command line finished
    Running,      // keeper: a prompt mark said a command runs (`running`) or a prompt shows
    Typeahead,    // keeper: keys read out of the terminal at a prompt
    ReportedCwd,  // keeper: a folder from OSC 7 or OSC 9;9, not yet checked to exist
  } kind = Kind::Start;
  // Cwd, ReportedCwd: the folder; Done: the command line; Typeahead: the key
  // bytes exactly as decoded (not necessarily UTF-8).
  std::string text;
  std::optional<std::int32_t> code;  // Done: the exit status
  bool running = false;              // Running
  bool operator==(const ShellEvent&) const = default;
};

// Removes the markers ESC "]7878;cwd=…", ESC "]7879;start…", ESC "]7879;done;…"
// (ended by BEL or ST) from program output, across reads.
//
// The keeper build also removes ESC "]7878;typeahead=…", the prompt marks
// OSC 133 and OSC 633 and the working-folder sequences OSC 7 and OSC 9;9.
// Once the shell has sent one of our own markers, its prompt marks are
// removed without effect: our markers already say the same.
class OscFilter {
 public:
  explicit OscFilter(bool keeper = false) : keeper_(keeper) {}
  void feed(std::string_view bytes, std::string& out, std::vector<ShellEvent>& events);
  // The same, without a copy for the bytes that pass unchanged: `bytes`
  // itself when they hold no ESC "]", do not end in ESC and nothing is held
  // from before; else what `feed` writes into `scratch`.
  std::string_view filter(std::string_view bytes, std::string& scratch,
                          std::vector<ShellEvent>& events);
  static constexpr std::size_t kMaxPending = 65'536;

 private:
  std::optional<ShellEvent> event_of(std::string_view payload);
  std::optional<ShellEvent> prompt_mark(std::string_view rest);

  bool keeper_;
  bool integrated_ = false;  // keeper: one of our own markers has been seen
  std::string command_;      // keeper: the command line of the last mark "E"
  std::string pending_;
};

// The input-bar text of a Typeahead event's keys: escape sequences and
// control keys dropped (TAB and line ends kept, CR read as LF), trailing line
// ends removed; may be empty.
std::string clean_typeahead(std::string_view bytes);

// The start-up scripts, exactly as written into the launch folder.
extern const char* const kZshScript;
extern const char* const kBashScript;
extern const char* const kPowerShellScript;
// The keeper build's scripts: the ones above, also reporting typeahead at a
// prompt; the PowerShell one also shows a preamble file.
extern const char* const kKeeperZshScript;
extern const char* const kKeeperBashScript;
extern const char* const kKeeperPowerShellScript;
// The end of both bash scripts: the command-start trap and the prompt command.
extern const char* const kBashHooks;

// One line of PowerShell for `pwsh_launch`: when the prompt is starship's,
// its pre-command hook also reports the working folder with OSC 9;9.
extern const char* const kPwshCwdHook;

}  // namespace vsl_term::shell
