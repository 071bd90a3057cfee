// run --app and front --app: requests in, answers and events out.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/json.h"
#include "fake.h"

namespace fake_ombrel {
namespace {

bool stubborn() {
  return part("stubborn") == true;
}

// Runs on with its output closed until something kills it.
[[noreturn]] void linger() {
  ::close(1);
  for (;;) ::pause();
}

void say(const nlohmann::json& lines) {
  if (!lines.is_array()) return;
  for (const auto& l : lines)
    if (l.is_string()) put(1, l.get<std::string>() + "\n");
}

// Pieces of raw bytes, each {"hex": bytes in hex, "repeat": n (1)}, written
// one after the other with nothing added: lines that JSON texts cannot carry.
void say_bytes(const nlohmann::json& pieces) {
  if (!pieces.is_array()) return;
  for (const auto& p : pieces) {
    const std::string hex = p.value("hex", "");
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::string out;
    for (std::uint64_t n = p.value("repeat", std::uint64_t{1}); n > 0; --n) out += bytes;
    put(1, out);
  }
}

const nlohmann::json& how(const std::string& cmd) {
  static const nlohmann::json none = nlohmann::json::object();
  const auto& answers = part("answers");
  if (!answers.is_object()) return none;
  auto it = answers.find(cmd);
  return it == answers.end() || !it->is_object() ? none : *it;
}

// A front door's report of one server's helper: the state its hello gave.
void report_helper(const std::string& key, const nlohmann::json& hello) {
  nlohmann::json helper = {{"state", "running"}, {"talk", 1}};
  if (hello.is_object())
    for (const auto& [name, value] : hello.items())
      if (name != "event" && name != "front") helper[name] = value;
  put(1,
      base::compact(nlohmann::json{{"event", "ombrel"}, {"key", key}, {"helper", helper}}) + "\n");
}

}  // namespace

int run_lines(const std::vector<std::string>& args) {
  if (stubborn()) {
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
  }
  ::signal(SIGPIPE, SIG_IGN);
  const auto& hello = part("hello");
  if (hello.is_object())
    put(1, base::compact(hello) + "\n");
  else if (hello != false && !args.empty() && args[0] == "front")
    put(1, R"({"event":"hello","front":1,"state":"running","talk":1})"
           "\n");
  else if (hello != false)
    put(1, R"({"event":"hello","state":"running","talk":1})"
           "\n");
  // A front door keeps the servers' helpers and reports each one's state,
  // the first server's (unless another keeps it) from the start.
  const bool front = !args.empty() && args[0] == "front";
  const char* skip_first = std::getenv("OMBREL_FRONT_SKIP_FIRST");
  if (front && hello != false && !(skip_first && std::string(skip_first) == "1"))
    report_helper("first", hello);
  say(part("say"));
  say_bytes(part("say_bytes"));
  if (const auto& code = part("exit"); code.is_number_integer()) return code.get<int>();
  if (part("close_output") == true) linger();

  std::optional<std::string> held;  // a late answer, written when the next line comes
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      record({{"line", line}});
      if (held) put(1, *held), held.reset();
      auto request = base::parse_json(line, "request");
      if (!request || !request->is_object()) continue;
      std::string cmd = request->value("cmd", "");
      const auto& h = how(cmd);
      say(h.value("say", nlohmann::json()));
      if (h.value("silent", false) != true) {
        nlohmann::json answer = h.contains("reply") ? h["reply"] : nlohmann::json{{"ok", true}};
        if (auto id = request->find("id"); id != request->end()) answer["reply"] = *id;
        std::string text = base::compact(answer) + "\n";
        if (h.value("late", false) == true)
          held = text;
        else
          put(1, text);
      }
      if (front && cmd == "add" && h.value("silent", false) != true)
        if (auto web = request->find("web"); web != request->end() && web->is_string())
          report_helper(web->get<std::string>(), hello);
      if (auto code = h.find("exit"); code != h.end() && code->is_number_integer())
        return code->get<int>();
      if (h.value("close_output", false) == true) linger();
      if (cmd == "stop" && !stubborn()) return 0;
    }
  }
  if (stubborn()) linger();
  return 0;
}

}  // namespace fake_ombrel
