#pragma once
// The commands a terminal page sends to the kept session it shows: input,
// size, pointer, scrolling, selection, copy, paste, links, focus, redraw,
// frame acknowledgements and cell size. Each goes over the view's own
// viewer connection; sizes reported before the view is attached are kept
// and sent when it attaches.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace kept {

// A pointer report of a terminal page.
struct MouseIn {
  std::string kind;
  std::uint8_t button = 0;
  std::optional<std::uint8_t> held;
  std::uint16_t col = 0;
  std::uint16_t row = 0;
  bool shift = false, alt = false, ctrl = false;
};
void from_json(const nlohmann::json& j, MouseIn& m);

using desktop_main::Caller;

base::Status kept_write(const Caller& c, app::App& app, std::uint32_t id, const std::string& data);
base::Status kept_resize(const Caller& c, app::App& app, std::uint32_t id, std::uint16_t cols,
                         std::uint16_t rows);
base::Status kept_mouse(const Caller& c, app::App& app, std::uint32_t id, const MouseIn& ev);
base::Status kept_scroll(const Caller& c, app::App& app, std::uint32_t id, std::int32_t delta);
base::Status kept_select(const Caller& c, app::App& app, std::uint32_t id, const std::string& op,
                         std::uint16_t col, std::uint16_t row, bool right);
// The selection's text goes on the clipboard, or on PRIMARY when asked (a
// mouse selection offers itself there, as Linux terminals do).
base::Result<bool> kept_copy(const Caller& c, app::App& app, std::uint32_t id,
                             const std::optional<bool>& primary);
// Pastes `text`; without one, the system clipboard's text, or PRIMARY's
// when asked (a middle click). The caller's right to the session is checked
// before anything is read.
base::Status kept_paste(const Caller& c, app::App& app, std::uint32_t id,
                        const std::optional<std::string>& text, const std::optional<bool>& primary);
base::Result<nlohmann::json> kept_link(const Caller& c, app::App& app, std::uint32_t id,
                                       std::uint16_t col, std::uint16_t row, bool live);
void kept_focus(const Caller& c, app::App& app, std::uint32_t id, bool on);
base::Status kept_redraw(const Caller& c, app::App& app, std::uint32_t id);
void kept_ack(const Caller& c, app::App& app, std::uint32_t id, std::uint32_t seq);
base::Status kept_cell_px(const Caller& c, app::App& app, std::uint32_t id, std::uint16_t w,
                          std::uint16_t h);

}  // namespace kept
