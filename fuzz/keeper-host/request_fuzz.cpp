// Feeds arbitrary bytes to the host as a configuration, a session number and
// a client request, against a live pane running cat; the reply is encoded as
// it would go out on the wire.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "keeper-host/config.h"
#include "keeper-host/host.h"

namespace {

vsl_keeper_host::host::Host& live_host() {
  static auto* host = [] {
    auto* h = new vsl_keeper_host::host::Host;
    vsl_term::pane::PaneConfig cfg;
    cfg.keeper = true;
    cfg.command = std::vector<std::string>{"/bin/cat"};
    auto pane = vsl_term::pane::Pane::spawn(cfg, [](vsl_term::pane::Out) {});
    if (!pane) std::abort();
    h->pane = std::make_unique<vsl_term::pane::Pane>(std::move(*pane));
    return h;
  }();
  return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = vsl_keeper_host::config::parse(text);
  if (cfg.pane.cols > vsl_keeper_host::config::kMaxCols || cfg.pane.rows > vsl_keeper_host::config::kMaxRows)
    std::abort();
  (void)vsl_keeper_host::config::parse_id(text);

  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  // Closing would end the pane for every later input; pasting and typing
  // only feed cat, which echoes into the engine.
  if (request.is_object() && request.value("t", nlohmann::json()) == "close") return 0;
  (void)vsl_keeper_host::codec::mouse_of(request);
  (void)vsl_keeper_host::codec::palette_of(request);
  if (auto value = vsl_keeper_host::host::handle_request(live_host(), request))
    (void)vsl_keeper_host::host::encode(
        vsl_keeper_host::host::Json{{"t", "r"}, {"q", 1}, {"v", std::move(*value)}});
  return 0;
}
