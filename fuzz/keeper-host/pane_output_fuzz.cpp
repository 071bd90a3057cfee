// Arbitrary program output through a keeper pane whose events reach the
// host's sink and a viewer's queue, then every request a client can make,
// each reply encoded as it would go out: whatever a program writes, no
// message the host builds from it may fail.
//
// One pane lives for the whole run: its program copies a named pipe to the
// terminal, in raw mode so the terminal passes the bytes as they are, and
// each input is written to the pipe behind a reset of the terminal. An input
// is done once the pane has read all of it. Starting a pane and a program
// for every input left the fuzzer four inputs a second; this one runs some
// ninety under the fuzzing build's sanitizers and four hundred in the
// normal build. What the reset does not clear (the image store, the shell's
// state, the host's caches) carries from one input to the next, so a crash
// may need the inputs before it to show again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "keeper-host/host.h"

namespace {

using vsl_keeper_host::host::Json;

// Requests of every kind, in the forms a client sends them, then the size
// the next input starts with.
const Json& requests() {
  static const Json all = Json::parse(R"([
    {"t":"ack","seq":1}, {"t":"resize","cols":40,"rows":10}, {"t":"cell_px","w":9,"h":18},
    {"t":"focus","on":true}, {"t":"cursor","shape":3}, {"t":"scroll","delta":-5},
    {"t":"redraw"}, {"t":"mouse","kind":"press","button":0,"col":3,"row":2},
    {"t":"select","op":"start","col":0,"row":0,"kind":"word"},
    {"t":"select","op":"extend","col":30,"row":5,"right":true}, {"t":"selection"},
    {"t":"cwd"}, {"t":"program"}, {"t":"alt_screen"}, {"t":"is_busy"}, {"t":"state"},
    {"t":"stats"}, {"t":"queue_len"}, {"t":"clear_queue"},
    {"t":"palette","dark":true,"ansi16":[[1,2,3]],"bg":[0,0,0],"fg":[9,9,9],"panel":[1,1,1],"accent":[2,2,2]},
    {"t":"select","op":"clear"}, {"t":"scroll","delta":5}, {"t":"resize","cols":80,"rows":24}
  ])");
  return all;
}

// In how many turns the requests go round.
constexpr std::uint64_t kTurns = 8;

// The requests that type into the terminal, and the history's text. Typing
// keeps the pane's frames coming unpaced for a while, and these cost more
// than all the others together: they go with one round in `kTypingTurns`.
const Json& typing() {
  static const Json all = Json::parse(R"([
    {"t":"paste","text":"x"}, {"t":"reply","data":"eA=="}, {"t":"text","lines":50},
    {"t":"submit","line":"ls"}, {"t":"try_submit","line":"ls"}, {"t":"flush_queue"}
  ])");
  return all;
}
constexpr std::uint64_t kTypingTurns = 4;

// Cancels any sequence the last input left open (CAN, then the string
// terminator) and resets the terminal, so each input starts alike.
constexpr std::string_view kReset =
    "\x18\x1b\\\x1b"
    "c";

void die(const char* why) {
  std::fprintf(stderr, "keeper_host_pane_output_fuzz: %s\n", why);
  std::abort();
}

struct Session {
  std::shared_ptr<vsl_keeper_host::host::Host> host =
      std::make_shared<vsl_keeper_host::host::Host>();
  std::filesystem::path pipe;
  int fd = -1;
  std::uint64_t written = 0;  // bytes the pane is to read, in all

  Session() {
    pipe =
        std::filesystem::temp_directory_path() / ("keeper-pane-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove(pipe);
    if (::mkfifo(pipe.c_str(), 0600) != 0) die("no named pipe");
    host->clients.push_back(vsl_keeper_host::host::Client{
        std::make_shared<vsl_keeper_host::Outbox>(1 << 20), 1, vsl_keeper_host::Fd(), true});
    vsl_term::pane::PaneConfig cfg;
    cfg.keeper = true;
    cfg.cols = 80;
    cfg.rows = 24;
    // Enough history for the text and history requests; the default's 10,000
    // lines cost each run more than the run itself.
    cfg.scrollback = 200;
    // The terminal raw and silent, what the pane writes to it read away, and
    // the pipe copied to it.
    cfg.command = std::vector<std::string>{
        "/bin/sh", "-c", "stty raw -echo; cat \"$0\" & exec cat >/dev/null", pipe.string()};
    // The host holds the pane, so the sink holds the host weakly.
    auto pane =
        vsl_term::pane::Pane::spawn(cfg, [weak = std::weak_ptr(host)](vsl_term::pane::Out event) {
          auto h = weak.lock();
          // While the run lasts the program never ends; at its end the host goes first.
          if (std::holds_alternative<vsl_term::pane::out::Exit>(event) && h)
            die("the pane's program ended");
          if (h) vsl_keeper_host::host::on_pane_output(h, std::move(event));
        });
    if (!pane) die("the pane did not start");
    host->pane = std::make_unique<vsl_term::pane::Pane>(std::move(*pane));
    fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) die("the pipe does not open");
    std::filesystem::remove(pipe);
  }

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n <= 0) die("the pipe takes nothing");
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
  }

  // Until the pane has read and handled everything written.
  void settle() {
    const auto& counters = host->pane->counters();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (counters.read_bytes.load() < written) {
      if (std::chrono::steady_clock::now() > end) die("the pane stopped reading");
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // A fresh viewer for the next input: what this one was sent is dropped
    // with it, so no queue fills over the run.
    std::lock_guard lock(host->clients_mu);
    host->clients[0].tx = std::make_shared<vsl_keeper_host::Outbox>(1 << 20);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Session session;
  session.feed(kReset);
  session.feed({reinterpret_cast<const char*>(data), size});
  session.settle();
  auto& host = *session.host;
  auto answer = [&](Json request) {
    if (auto value = vsl_keeper_host::host::handle_request(host, request))
      (void)vsl_keeper_host::host::encode(Json{{"t", "r"}, {"q", 1}, {"v", std::move(*value)}});
  };
  // The requests take turns, a share of them with each input, so each one
  // meets the output of every few inputs: all of them after each input cost
  // ten times the output itself.
  static std::uint64_t runs = 0;
  const std::uint64_t run = runs++;
  const Json& all = requests();
  for (std::size_t i = run % kTurns; i < all.size(); i += kTurns) answer(all[i]);
  if (run % (kTurns * kTypingTurns) == 0)
    for (const auto& r : typing()) answer(r);
  // A link at one cell of a spread over the screen.
  answer(Json{{"t", "link"}, {"col", run * 16 % 80}, {"row", run / 5 * 4 % 24}});
  (void)vsl_keeper_host::host::session_state_json(host);
  return 0;
}
