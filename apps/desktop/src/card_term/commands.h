#pragma once
// The page commands of the card terminal: the server page shows and hides
// it, the terminal page in the "card-term" view drives it. Each body checks
// its caller first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"
#include "card_term/mouse_in.h"
#include "card_term/place.h"

namespace card_term {

using desktop_main::Caller;
using desktop_main::Channel;

inline constexpr const char* kNoCard = "No card terminal is open.";
inline constexpr const char* kStepIn = "Step in first: watching sends nothing to the agent.";
inline constexpr const char* kEnded = "The terminal has ended.";
// What the stepped-in program's start may have waiting for it; the page holds
// no more than this either.
inline constexpr std::size_t kEarlyLimit = 64 * 1024;
inline constexpr const char* kEarlyFull =
    "The terminal is still starting and holds 64 KiB of what you typed: it takes no more until it "
    "is up.";
inline constexpr const char* kOnlyCardPage = "Only the card page in Ombrel's window may ask this.";
inline constexpr const char* kOnlyTermPage = "Only the card terminal's own page may ask this.";

// The server page in the main window; answers the page's origin.
base::Result<std::string> from_card_page(const Caller& caller, const app::App& app);
// The terminal page in the "card-term" view of the main window.
base::Status from_term_page(const Caller& caller);

base::Status card_term_show(const Caller& caller, app::App& app, const std::string& card,
                            const Rect& area, const Rect& clip,
                            const std::optional<std::vector<Rect>>& holes);
base::Status card_term_hide(const Caller& caller, app::App& app);

base::Result<nlohmann::json> term_attach(const Caller& caller, Channel frames, Channel msgs);
base::Status term_resize(const Caller& caller, app::App& app, std::uint16_t cols,
                         std::uint16_t rows);
base::Status term_cell_px(const Caller& caller, std::uint16_t w, std::uint16_t h);
base::Status term_write(const Caller& caller, const std::string& data);
// Pastes `text`; without one, the system clipboard's text, or PRIMARY's when
// asked (a middle click), read only after the caller is checked.
base::Status term_paste(const Caller& caller, app::App& app, const std::optional<std::string>& text,
                        const std::optional<bool>& primary);
base::Result<bool> term_mouse(const Caller& caller, const MouseIn& ev);
base::Status term_scroll(const Caller& caller, std::int32_t delta);
base::Status term_select(const Caller& caller, const std::string& op, std::uint16_t col,
                         std::uint16_t row, bool right);
// The selection's text goes on the clipboard, or on PRIMARY when asked.
base::Result<bool> term_copy(const Caller& caller, const std::optional<bool>& primary);
base::Result<nlohmann::json> term_link(const Caller& caller, std::uint16_t col, std::uint16_t row,
                                       bool live);
void term_focus(const Caller& caller, bool on);
base::Status term_redraw(const Caller& caller);
void term_ack(const Caller& caller, std::uint32_t seq);
base::Status term_step_in(const Caller& caller, app::App& app);
base::Status term_leave(const Caller& caller, app::App& app);

}  // namespace card_term
