// A fake of the helper program `ombrel`, for tests. It speaks the helper's
// command lines and JSON lines, and does what a scenario file tells it.
//
//   ombrel run --app | front --app   JSON lines on standard input and output
//   ombrel term start                starts a real vsl-keeper-host, answers {"id": n}
//   ombrel term close <id>           closes that kept shell, answers {"closed": bool}
//   ombrel open [--watch] <card>     a card session for a terminal
//   ombrel folder <card>             prints the card's folder
//
// The scenario: a JSON object in the file that OMBREL_FAKE_SCENARIO names.
// Every key is optional; with no scenario the fake answers every request
// {"ok": true}, and "stop" or the end of its input ends it with status 0.
//
//   "record": path     where every run appends what it received, one JSON
//                      line each, each with "pid": the start
//                      {"argv": [...], "cwd": ..., "env": {...}} (env holds
//                      the variables named OMBREL_* or BUN_* and those listed
//                      in "env_names"), then {"line": text} per input line
//                      exactly as read (without its newline), and for
//                      `term start` {"request": the whole input}
//   "env_names": [names]
//   "stderr": [texts]  lines written to standard error at the start
//
// run --app and front --app:
//   "hello": object or false   the first line written: {"event": "hello",
//                      "state": "running", "talk": 1} unless given (front
//                      --app adds "front": 1, its front-door number); false
//                      writes none. front --app then reports the first
//                      server's helper ({"event": "ombrel", "key": "first",
//                      "helper": the hello's state}) unless
//                      OMBREL_FRONT_SKIP_FIRST is "1", and each server it is
//                      asked to "add" likewise under its "web" origin
//   "say": [texts]     lines written next, as they stand (JSON or not)
//   "say_bytes": [{"hex": bytes, "repeat": n}]  then these raw bytes, each
//                      piece n times (1), with no newline added
//   "exit": n          then end at once with status n
//   "close_output": true  then close standard output and run on until killed
//   "stubborn": true   ignore "stop", the end of input and SIGTERM: only a
//                      kill ends it
//   "answers": {cmd: how}  what a request with that "cmd" gets; how:
//       "reply": object   the answer's keys besides "reply" (else {"ok": true})
//       "say": [texts]    lines written before the answer
//       "silent": true    no answer
//       "late": true      the answer is written only when the next input line
//                         arrives, before anything done for that line
//       "exit": n         end with status n after answering
//       "close_output": true  close standard output after answering, then run
//                         on until killed
//
// term start / term close:
//   reads OMBREL_KEEPER_DIR (the keeper folder) and OMBREL_VELSAR_HOST (the
//   host program, else "term": {"host": path}). start takes the request on
//   standard input, starts the host on the first free id with the request's
//   "cols", "rows", "cursor", "command", "cwd", "keep_prompt" and "env" (null
//   values left out), writes <id>.json {"place", "folder"} and answers {"id": n} (and
//   "folder" for a card with a folder); close connects as a control client
//   and sends {"t": "close"}.
//   "term": {"host": path, "fail": text (written to standard error, status 1),
//            "keep": true (close answers {"closed": false} and closes nothing),
//            "answer": [texts] (start writes these lines and starts nothing),
//            "hang": true (start reads its request and then never ends),
//            "close_hang": true (close never ends),
//            "delay_ms": n (start waits this long after reading its request,
//            as a slow helper does),
//            "linger": path (start leaves a program behind that holds its
//            output and error open until killed, its pid in that file)}
//
// open: prints "started as: open <card>" or "started as: open --watch <card>";
//   watching, it prints "tick <n>" every "open": {"tick_ms": n} (500); each
//   input line is echoed "typed: <line>"; "quit", "bye" or the end of input
//   ends it.
//   "open": {"end_on": path, "say": text, "status": n}: a watch that finds
//   the file at a tick prints the text and a blank line and ends with status n.
//   "open": {"exec": [program, args...]}: runs that program in the fake's
//   place instead, as execvp does, watching or not.
// folder: prints "folders": {card: path}[card]; an unknown card fails (status 1).
//
// "huddle": object   also serve a helper socket that hands out a huddle key;
//                    see huddle.cpp
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "fake.h"

extern char** environ;

namespace fake_ombrel {

const nlohmann::json& scenario() {
  static const nlohmann::json value = [] {
    const char* path = std::getenv("OMBREL_FAKE_SCENARIO");
    if (!path || !*path) return nlohmann::json::object();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = base::parse_json(text.str(), "The fake helper's scenario");
    if (!parsed || !parsed->is_object()) {
      std::fprintf(stderr, "fake ombrel: bad scenario %s\n", path);
      std::exit(70);
    }
    return *parsed;
  }();
  return value;
}

const nlohmann::json& part(std::string_view key) {
  static const nlohmann::json null;
  auto it = scenario().find(key);
  return it == scenario().end() ? null : *it;
}

void put(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void record(nlohmann::json entry) {
  const auto& path = part("record");
  if (!path.is_string()) return;
  entry["pid"] = ::getpid();
  // One append per line, so the runs of several fakes never mix their lines.
  int fd = ::open(path.get<std::string>().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  put(fd, base::compact(entry) + "\n");
  ::close(fd);
}

namespace {

void record_start(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  if (const auto& extra = part("env_names"); extra.is_array())
    for (const auto& n : extra)
      if (n.is_string()) names.push_back(n.get<std::string>());
  nlohmann::json env = nlohmann::json::object();
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    bool wanted = name.starts_with("OMBREL_") || name.starts_with("BUN_");
    for (const auto& n : names) wanted = wanted || n == name;
    if (wanted) env[name] = std::string(entry.substr(eq + 1));
  }
  std::error_code ec;
  record({{"argv", args}, {"cwd", std::filesystem::current_path(ec).string()}, {"env", env}});
}

}  // namespace
}  // namespace fake_ombrel

int main(int argc, char** argv) {
  using namespace fake_ombrel;
  std::vector<std::string> args(argv + 1, argv + argc);
  record_start(args);
  start_huddle_socket();
  if (const auto& lines = part("stderr"); lines.is_array())
    for (const auto& l : lines)
      if (l.is_string()) put(2, l.get<std::string>() + "\n");
  std::string cmd = args.empty() ? "" : args[0];
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if ((cmd == "run" || cmd == "front") && rest == std::vector<std::string>{"--app"})
    return run_lines(args);
  if (cmd == "term") return term(rest);
  if (cmd == "open") return open(rest);
  if (cmd == "folder") return folder(rest);
  std::fprintf(stderr, "fake ombrel: no such command\n");
  return 2;
}
