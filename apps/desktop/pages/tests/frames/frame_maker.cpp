// Makes screen frames with the terminal library's own engines, for the page
// tests: the pages read exactly the bytes the app and the keeper host send.
//
// Reads one JSON script on standard input:
//   {"engine": "grid" | "library", "cols": 80, "rows": 24, "history": 1000,
//    "steps": [{"feed": "text with \u001b escapes"},
//              {"frame": {"seq": 1, "full": true}},
//              {"scroll": 3}, {"resize": [100, 30]},
//              {"select": {"col": 0, "row": 0, "kind": "word"}},
//              {"extend": {"col": 5, "row": 0}}]}
// and writes, for each "frame" step, a little-endian u32 length and the frame.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "term/frame.h"
#include "term/ghostty.h"
#include "term/grid.h"

namespace {

using vsl_term::engine::Engine;
using vsl_term::engine::EngineEvent;
using vsl_term::engine::SelectionKind;
using vsl_term::engine::Side;

SelectionKind kind_of(const std::string& name) {
  if (name == "word") return SelectionKind::Word;
  if (name == "lines") return SelectionKind::Lines;
  return SelectionKind::Simple;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

int run(const nlohmann::json& script) {
  const auto cols = script.value<std::uint16_t>("cols", 80);
  const auto rows = script.value<std::uint16_t>("rows", 24);
  const auto history = script.value<std::uint32_t>("history", 1000);
  std::unique_ptr<Engine> engine;
  if (script.value("engine", std::string("grid")) == "library")
    engine = std::make_unique<vsl_term::ghostty::Ghostty>(cols, rows, history);
  else
    engine = std::make_unique<vsl_term::engine::Grid>(cols, rows, history);

  std::string out;
  std::vector<EngineEvent> events;
  vsl_term::frame::Bytes frame;
  for (const auto& step : script.value("steps", nlohmann::json::array())) {
    if (step.contains("feed")) {
      engine->feed(step["feed"].get<std::string>(), events);
    } else if (step.contains("frame")) {
      const auto& f = step["frame"];
      if (!engine->snapshot(frame, f.value<std::uint32_t>("seq", 0), f.value("full", false))) {
        std::cerr << "frame_maker: the engine holds the screen; no frame was made\n";
        return 1;
      }
      put_u32(out, static_cast<std::uint32_t>(frame.size()));
      out.append(frame.begin(), frame.end());
    } else if (step.contains("scroll")) {
      engine->scroll(step["scroll"].get<std::int32_t>());
    } else if (step.contains("resize")) {
      engine->resize(step["resize"][0].get<std::uint16_t>(), step["resize"][1].get<std::uint16_t>());
    } else if (step.contains("select")) {
      const auto& s = step["select"];
      engine->select_start(s.value<std::uint16_t>("col", 0), s.value<std::uint16_t>("row", 0), Side::Left,
                           kind_of(s.value("kind", std::string("simple"))));
    } else if (step.contains("extend")) {
      const auto& s = step["extend"];
      engine->select_extend(s.value<std::uint16_t>("col", 0), s.value<std::uint16_t>("row", 0), Side::Right);
    } else {
      std::cerr << "frame_maker: unknown step " << step.dump() << "\n";
      return 1;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main() {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto script = nlohmann::json::parse(text, nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    std::cerr << "frame_maker: standard input is not a JSON script\n";
    return 2;
  }
  return run(script);
}
