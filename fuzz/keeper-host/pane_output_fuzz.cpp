// Arbitrary program output through a keeper pane whose events reach the
// host's sink and a viewer's queue, then every request a client can make,
// each reply encoded as it would go out: whatever a program writes, no
// message the host builds from it may fail.
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "keeper-host/host.h"

namespace {

using vsl_keeper_host::host::Json;

// Requests of every kind, in the forms a client sends them.
const Json& requests() {
  static const Json all = Json::parse(R"([
    {"t":"ack","seq":1}, {"t":"resize","cols":40,"rows":10}, {"t":"cell_px","w":9,"h":18},
    {"t":"focus","on":true}, {"t":"cursor","shape":3}, {"t":"scroll","delta":-5},
    {"t":"redraw"}, {"t":"mouse","kind":"press","button":0,"col":3,"row":2},
    {"t":"select","op":"start","col":0,"row":0,"kind":"word"},
    {"t":"select","op":"extend","col":30,"row":5,"right":true}, {"t":"selection"},
    {"t":"paste","text":"x"}, {"t":"reply","data":"eA=="}, {"t":"text","lines":50},
    {"t":"cwd"}, {"t":"program"}, {"t":"alt_screen"}, {"t":"is_busy"}, {"t":"state"},
    {"t":"stats"}, {"t":"submit","line":"ls"}, {"t":"try_submit","line":"ls"},
    {"t":"queue_len"}, {"t":"flush_queue"}, {"t":"clear_queue"},
    {"t":"palette","dark":true,"ansi16":[[1,2,3]],"bg":[0,0,0],"fg":[9,9,9],"panel":[1,1,1],"accent":[2,2,2]},
    {"t":"select","op":"clear"}, {"t":"scroll","delta":5}
  ])");
  return all;
}

struct Done {
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("keeper-pane-fuzz-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  auto host = std::make_shared<vsl_keeper_host::host::Host>();
  auto viewer = std::make_shared<vsl_keeper_host::Outbox>(1 << 20);
  host->clients.push_back(vsl_keeper_host::host::Client{viewer, 1, vsl_keeper_host::Fd(), true});
  auto done = std::make_shared<Done>();
  vsl_term::pane::PaneConfig cfg;
  cfg.keeper = true;
  cfg.cols = 80;
  cfg.rows = 24;
  // Enough history for the text and history requests; the default's 10,000
  // lines cost each run more than the run itself.
  cfg.scrollback = 200;
  cfg.command = std::vector<std::string>{"/bin/cat", file.string()};
  // The exit would end the process; it only ends the wait here. The host
  // holds the pane, so the sink holds the host weakly.
  auto pane = vsl_term::pane::Pane::spawn(
      cfg, [weak = std::weak_ptr(host), done](vsl_term::pane::Out event) {
        if (!std::holds_alternative<vsl_term::pane::out::Exit>(event)) {
          if (auto h = weak.lock()) vsl_keeper_host::host::on_pane_output(h, std::move(event));
          return;
        }
        std::lock_guard lock(done->mu);
        done->exited = true;
        done->cv.notify_all();
      });
  if (!pane) std::abort();
  {
    std::unique_lock lock(done->mu);
    done->cv.wait(lock, [&] { return done->exited; });
  }
  host->pane = std::make_unique<vsl_term::pane::Pane>(std::move(*pane));

  auto answer = [&](Json request) {
    if (auto value = vsl_keeper_host::host::handle_request(*host, request))
      (void)vsl_keeper_host::host::encode(Json{{"t", "r"}, {"q", 1}, {"v", std::move(*value)}});
  };
  for (const auto& r : requests()) answer(r);
  // Links on a spread of cells: asking for every fourth cell of the screen
  // took most of each run and left the fuzzer two runs a second.
  for (std::uint16_t row = 0; row < 24; row += 4)
    for (std::uint16_t col = 0; col < 80; col += 16)
      answer(Json{{"t", "link"}, {"col", col}, {"row", row}});
  (void)vsl_keeper_host::host::session_state_json(*host);
  return 0;
}
