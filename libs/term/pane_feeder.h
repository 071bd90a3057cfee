#pragma once
// The receiver of the side-protocol filter's output for one read: plain text
// goes to the engine, protocol events become Out events and answers for the
// program, and images are laid out on the grid and recorded in the image
// store. The parse thread holds the engine lock for the whole parse.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/engine.h"
#include "term/images.h"
#include "term/pane.h"
#include "term/protocols.h"

namespace vsl_term::pane {

struct Shared;

// Keeps the frame thread from reporting placements until the parse thread has
// handed over the events of its read.
void hold_placements(Shared& s);

class Feeder final : public protocols::ProtoSink {
 public:
  Feeder(Shared& s, std::unique_lock<std::mutex>& engine_lock,
         std::vector<engine::EngineEvent>& events);

  void text(std::string_view bytes) override;
  void event(protocols::ProtoEvent e) override;

  // Reports the images a store operation pushed out.
  void send(const images::Changes& changes);
  // Shows a graphics image: anchored to a new mark at the cursor on the main
  // screen, at the fixed cursor cell on the alternate screen.
  void place(const images::Place& p);
  // Lays out an image below a label line and records it in the store.
  void inline_image(std::string name, std::optional<std::string> path, std::string data);

  std::vector<Out> outs;

 private:
  void end_sync();
  void below_image(const images::Place& p, engine::CellPos at);
  void image_path(std::string_view text);
  void kitty(images::Kitty command);

  Shared& s_;
  engine::Engine& engine_;
  std::unique_lock<std::mutex>& engine_lock_;
  std::vector<engine::EngineEvent>& events_;
};

}  // namespace vsl_term::pane
