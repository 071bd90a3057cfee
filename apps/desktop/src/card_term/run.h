#pragma once
// The card's pane runs: starting one for a generation, its events, its end
// (the exit message and the watch's restart), and switching between watching
// and stepped in. Every run carries its generation; whatever finds another
// generation current does nothing further.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "settings/store.h"
#include "term/pane.h"

namespace card_term {

// Starts the pane of generation `gen` if it is still current and the page
// has given a size.
void start_pane(const std::shared_ptr<app::App>& app, std::uint64_t gen, bool stepped_in);

// The event sink of generation `gen`'s pane; events of another generation are dropped.
vsl_term::pane::Sink sink(std::weak_ptr<app::App> app, std::uint64_t gen);

// Records `message` as generation `gen`'s exit, forgets its pane and sends it.
void ended(std::uint64_t gen, const nlohmann::json& message);

// Sends `message` on the msgs channel while `gen` is current.
void send_msg(std::uint64_t gen, const nlohmann::json& message);

// Changes the mode; a new generation starts its pane on the calling thread.
void switch_mode(const std::shared_ptr<app::App>& app, bool stepped_in);

// Applies a default cursor code to the running pane, if any.
void set_cursor(std::uint8_t code);

// The settings store the panes take their cursor from (none: the defaults).
void use_settings(std::shared_ptr<vsl_settings::Store> store);

// Why a watched program ended: the last non-blank line of its screen, at
// most 200 characters; none when there is none.
std::optional<std::string> exit_why(std::string_view screen);

// The pause before the watch's restart number n + 1: 5, 10, 20, then 30 s.
std::chrono::seconds restart_pause(std::uint32_t n);

std::string mode_word(bool stepped_in);

}  // namespace card_term
