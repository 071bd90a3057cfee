#pragma once
// tmux as a peer of the differential checks: one private tmux server (its own
// socket in a temporary folder, no configuration of the person's) shows each
// input in a detached session of the input's size, and gives back the final
// screen (as capture-pane's text with its SGR styles) and the cursor.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vt::testing {

struct TmuxScreen {
  std::string capture;  // capture-pane -p -e: one line per row, styles as SGR
  int cursor_x = 0, cursor_y = 0;
};

class TmuxPeer {
 public:
  TmuxPeer()
      : dir_(std::filesystem::temp_directory_path() / ("vt-tmux-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    // No status line, so the pane is the whole session; sh runs the inputs.
    std::ofstream(dir_ / "conf") << "set -g status off\nset -g default-shell /bin/sh\n";
  }
  ~TmuxPeer() {
    if (started_) run("kill-server");
    std::filesystem::remove_all(dir_);
  }

  struct Input {
    std::string name, bytes;
    int cols, rows;
  };
  // The final screen of each input, by name; an input tmux never finished
  // reading (within a generous limit) has none.
  std::map<std::string, TmuxScreen> screens(const std::vector<Input>& inputs) {
    // One session per input, all started by one tmux command: each client run
    // costs tens of milliseconds on a loaded machine.
    std::string start = "-f '" + (dir_ / "conf").string() + "' start-server";
    for (const Input& in : inputs) {
      std::filesystem::path bytes = dir_ / (in.name + ".bin");
      std::ofstream(bytes, std::ios::binary) << in.bytes;
      // Output processing off, so a line feed stays a line feed; the title set
      // after the input says tmux has read all of it (it reads in order).
      std::filesystem::path script = dir_ / (in.name + ".sh");
      std::ofstream(script) << "stty -opost -echo\ncat '" << bytes.string()
                            << "'\nprintf '\\033]2;done\\007'\nexec sleep 100000\n";
      start += " \\; new-session -d -s '" + in.name + "' -x " + std::to_string(in.cols) + " -y " +
               std::to_string(in.rows) + " \"sh '" + script.string() + "'\"";
    }
    started_ = true;
    run(start);
    for (int tries = 0;; ++tries) {
      std::string titles = run("list-panes -a -F '#{pane_title}'");
      size_t done = 0;
      for (size_t at = 0; (at = titles.find("done\n", at)) != std::string::npos; ++at) ++done;
      if (done >= inputs.size()) break;
      if (tries > 3000) return {};  // 30 s: tmux never got there
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string ask;
    for (const Input& in : inputs) {
      const std::string target = " -t '" + in.name + "'";
      ask += std::string(ask.empty() ? "" : " \\; ") + "display -p" + target + " '" + kMark +
             " #{cursor_x} #{cursor_y}' \\; capture-pane -p -e -N" + target;
    }
    std::string out = run(ask);
    std::map<std::string, TmuxScreen> screens;
    size_t at = 0;
    for (const Input& in : inputs) {
      at = out.find(kMark, at);
      if (at == std::string::npos) break;
      size_t eol = out.find('\n', at);
      std::istringstream cursor(out.substr(at + kMark.size(), eol - at - kMark.size()));
      TmuxScreen& s = screens[in.name];
      cursor >> s.cursor_x >> s.cursor_y;
      at = eol + 1;
      size_t next = out.find(kMark, at);
      s.capture = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    }
    return screens;
  }

 private:
  std::string run(const std::string& args) {
    std::string cmd = "env -u TMUX tmux -S '" + (dir_ / "sock").string() + "' " + args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[8192];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    return out;
  }

  static inline const std::string kMark = "=== cursor";
  std::filesystem::path dir_;
  bool started_ = false;
};

}  // namespace vt::testing
