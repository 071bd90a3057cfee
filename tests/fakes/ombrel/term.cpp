// term start, term close, open and folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "fake.h"
#include "keeper/client.h"
#include "keeper/dir.h"

namespace fake_ombrel {
namespace {

int refuse(const std::string& words) {
  put(2, words + "\n");
  return 1;
}

// Reads standard input to its end, retrying a read that a signal interrupted. Any other read error
// counts as the end, so the caller gets what had arrived by then.
std::string read_input() {
  std::string all;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buf, static_cast<std::size_t>(n));
  }
}

// Looks the card up in the scenario's "folders" object. A missing section, an unknown card and a
// value that is not a string all give nullopt, so callers need only one check.
std::optional<std::string> card_folder(const std::string& card) {
  const auto& folders = part("folders");
  if (!folders.is_object()) return std::nullopt;
  auto it = folders.find(card);
  if (it == folders.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The host's configuration from the app's request: its size, cursor, program,
// folder, whether the shell keeps its prompt, and the environment as name and
// value pairs.
nlohmann::json host_config(const nlohmann::json& request) {
  // Null fields are left out, so the host sees only keys that carry a value. "env" is present even
  // when the request has none, as an empty array. For example {"LANG":"C.UTF-8","NO_COLOR":null}
  // becomes [["LANG","C.UTF-8"]].
  nlohmann::json config = nlohmann::json::object();
  for (const char* key : {"cols", "rows", "cursor", "command", "cwd", "keep_prompt"})
    if (auto it = request.find(key); it != request.end() && !it->is_null()) config[key] = *it;
  nlohmann::json env = nlohmann::json::array();
  if (auto it = request.find("env"); it != request.end() && it->is_object())
    for (const auto& [name, value] : it->items())
      if (value.is_string()) env.push_back({name, value});
  config["env"] = env;
  return config;
}

// Starts the host on its own, as a helper would: it outlives this process
// and holds none of its streams. The host's first line, or why not.
std::string start_host(const std::string& host, const std::filesystem::path& dir, std::uint32_t id,
                       const std::string& config) {
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends themselves out of the host. The copies that dup2 makes on 0,
  // 1 and 2 do not carry the flag and survive the exec.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return "error no pipes";
  // The argument strings are built before the fork, so the child has nothing to allocate between
  // fork and exec.
  std::string d = dir.string(), n = std::to_string(id), h = host;
  char* argv[] = {h.data(), d.data(), n.data(), nullptr};
  pid_t pid = ::fork();
  if (pid < 0) return "error no fork";
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The host's input is exactly this configuration: closing the pipe after it marks the end. The
  // parent has already closed its own copy of out[1], without which the read loop below would
  // never see the end of output from a host that died.
  put(in[1], config);
  ::close(in[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  // A failed exec ends the child with 127 before it writes anything, so it also shows up here as
  // an empty line.
  return line.empty() ? "error the host said nothing" : line;
}

// A program left behind that keeps the fake's output and error pipes open
// until it is killed; it writes its pid to `pid_file` first.
void linger(const std::string& pid_file) {
  // The parent, or a failed fork, returns at once. Only the child goes on, and it never returns to
  // the caller's code.
  pid_t pid = ::fork();
  if (pid != 0) return;
  (void)base::write_whole(pid_file, std::to_string(::getpid()));
  for (;;) ::pause();
}

// Answers "term start". The scenario's "term" settings are tried in a fixed order: hang, delay,
// fail, then a canned answer. Only when none of them ends the call is the request parsed and a
// real host started, so "delay_ms" can be combined with the later ones.
int term_start() {
  std::string input = read_input();
  // The raw input is recorded before any scenario setting acts, so a call that hangs or fails
  // still leaves its request in the record.
  record({{"request", input}});
  const auto& opts = part("term");
  if (opts.is_object() && opts.value("hang", false) == true)
    for (;;) ::pause();
  if (opts.is_object() && opts.contains("delay_ms") && opts["delay_ms"].is_number_unsigned())
    std::this_thread::sleep_for(std::chrono::milliseconds(opts["delay_ms"].get<unsigned>()));
  if (opts.is_object() && opts.contains("fail") && opts["fail"].is_string())
    return refuse(opts["fail"].get<std::string>());
  // Canned lines are printed as they stand, with no host started and the request not even parsed.
  // Entries that are not strings are skipped.
  if (opts.is_object() && opts.contains("answer") && opts["answer"].is_array()) {
    for (const auto& line : opts["answer"])
      if (line.is_string()) put(1, line.get<std::string>() + "\n");
    return 0;
  }
  auto request = base::parse_json(input, "The request");
  if (!request || !request->is_object())
    return refuse("fake ombrel: the request is not a JSON object");
  const char* dir_env = std::getenv("OMBREL_KEEPER_DIR");
  if (!dir_env || !*dir_env) return refuse("fake ombrel: OMBREL_KEEPER_DIR is not set");
  std::string host;
  // The environment's host wins over the scenario's "host"; an empty variable counts as unset.
  if (const char* h = std::getenv("OMBREL_VELSAR_HOST"); h && *h)
    host = h;
  else if (opts.is_object() && opts.contains("host") && opts["host"].is_string())
    host = opts["host"].get<std::string>();
  else
    return refuse("fake ombrel: no keeper host to start");
  std::filesystem::path dir(dir_env);
  if (auto made = vsl_keeper::dir::ensure(dir); !made) return refuse(made.error().text);

  // Takes the lowest id not in use, counting from 1: with 1 and 2 present the new shell is 3, and
  // an id that has become free is used again.
  std::uint32_t id = 1;
  while (vsl_keeper::dir::has(dir, id)) ++id;
  std::string line = start_host(host, dir, id, base::compact(host_config(*request)));
  // The errors start_host makes up itself begin with "error", so they fail this test just as an
  // unexpected line from the host does.
  if (!line.starts_with("ready ")) return refuse("fake ombrel: the host did not start: " + line);

  std::optional<std::string> folder;
  if (auto at = request->find("at");
      at != request->end() && at->is_object() && (*at)["card"].is_string())
    folder = card_folder((*at)["card"].get<std::string>());
  // The facts go into <id>.json before the answer is printed, so a caller that has learnt the id
  // can already look for the file.
  nlohmann::json facts{{"place", request->value("place", "")}};
  if (folder) facts["folder"] = *folder;
  (void)base::write_whole(dir / (std::to_string(id) + ".json"), base::compact(facts));
  nlohmann::json answer{{"id", id}};
  if (folder) answer["folder"] = *folder;
  put(1, base::compact(answer) + "\n");
  // Comes after the answer, so the caller has its full reply while the child still holds the pipes
  // open.
  if (opts.is_object() && opts.contains("linger") && opts["linger"].is_string()) linger(opts["linger"].get<std::string>());
  return 0;
}

// Asks the host of shell `which` to close. An id that cannot be valid is refused with status 1,
// while a host that cannot be reached is an ordinary answer of false with status 0.
int term_close(const std::string& which) {
  const auto& opts = part("term");
  if (opts.is_object() && opts.value("close_hang", false) == true)
    for (;;) ::pause();
  if (opts.is_object() && opts.value("keep", false) == true) {
    put(1, "{\"closed\":false}\n");
    return 0;
  }
  const char* dir = std::getenv("OMBREL_KEEPER_DIR");
  unsigned long id = std::strtoul(which.c_str(), nullptr, 10);
  // Text without a leading number parses as 0 and is refused. The upper bound keeps the cast to 32
  // bits from changing the id: 4294967296 is refused rather than wrapped to 0.
  if (!dir || id == 0 || id > 0xFFFFFFFFul) return refuse("fake ombrel: no such shell");
  auto sock = vsl_keeper::dir::sock_path(dir, static_cast<std::uint32_t>(id));
  auto conn = vsl_keeper::client::Conn::connect(sock, "control", "ombrel",
                                                [](vsl_keeper::client::Event) {});
  // True means the close message was sent, not that the host has ended; a caller that needs the
  // end must wait for it.
  bool closed = conn && (*conn)->send({{"t", "close"}}).has_value();
  if (conn) (*conn)->detach();
  put(1, closed ? "{\"closed\":true}\n" : "{\"closed\":false}\n");
  return 0;
}

}  // namespace

int term(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "start") return term_start();
  if (args.size() == 2 && args[0] == "close") return term_close(args[1]);
  return refuse("fake ombrel: term start, or term close <id>");
}

int open(const std::vector<std::string>& args) {
  bool watch = !args.empty() && args[0] == "--watch";
  // The count depends on the flag, so "open --watch" without a card is refused instead of taking
  // the flag for the card.
  if (args.size() != (watch ? 2u : 1u)) return refuse("fake ombrel: open [--watch] <card>");
  const std::string& card = args.back();
  const auto& o = part("open");
  // A real program in the card's place, as when the helper runs the agent.
  if (o.is_object() && o.contains("exec") && o["exec"].is_array() && !o["exec"].empty()) {
    std::vector<std::string> argv;
    for (const auto& a : o["exec"]) argv.push_back(a.is_string() ? a.get<std::string>() : a.dump());
    std::vector<char*> raw;
    // Pointers are taken only after argv is complete, since a growing vector may move its strings.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    return refuse("fake ombrel: cannot run " + argv[0]);
  }
  put(1, "started as: open " + std::string(watch ? "--watch " : "") + card + "\r\n");
  int tick_ms = 500;
  if (o.is_object() && o.contains("tick_ms") && o["tick_ms"].is_number_integer())
    tick_ms = o["tick_ms"].get<int>();
  // A watch ends once the file "end_on" names exists, after its last words.
  std::string end_on = o.is_object() ? o.value("end_on", "") : "";
  std::string pending;
  for (unsigned tick = 1;;) {
    pollfd p{0, POLLIN, 0};
    // Without --watch the poll waits for input with no limit, so the timeout branch with its ticks
    // and "end_on" check belongs to watches alone.
    int r = ::poll(&p, 1, watch ? tick_ms : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (!end_on.empty() && ::access(end_on.c_str(), F_OK) == 0) {
        put(1, o.value("say", "") + "\r\n\r\n");
        return o.value("status", 0);
      }
      put(1, "tick " + std::to_string(tick++) + "\r\n");
      continue;
    }
    char buf[1024];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The end of input ends the session with status 0. Text after the last line break is dropped,
    // so a "quit" without one is not acted on.
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    // Either character ends a line, so "hi\r\n" yields "hi" and then an empty line, which is
    // skipped. The final piece stays in `pending` until more input completes it.
    for (std::size_t end; (end = pending.find_first_of("\r\n")) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.empty()) continue;
      // Recorded before the check for "quit" and "bye", so those lines reach the record although
      // they are not echoed.
      record({{"line", line}});
      if (line == "quit" || line == "bye") return 0;
      put(1, "typed: " + line + "\r\n");
    }
  }
}

int folder(const std::vector<std::string>& args) {
  if (args.size() != 1) return refuse("fake ombrel: folder <card>");
  auto path = card_folder(args[0]);
  if (!path) return refuse("fake ombrel: no folder for " + args[0]);
  put(1, *path + "\n");
  return 0;
}

}  // namespace fake_ombrel
