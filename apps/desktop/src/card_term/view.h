#pragma once
// The "card-term" web view laid over the card's clip in the main window,
// and closing the card terminal.
//
// The card_term module owns the card terminal: one pane running the helper's
// `open` for a card of the person's server, drawn in this view, and the page
// commands that show it and drive it.
// Tier: service — uses only other services, the record and foundation modules.
#include <memory>
#include <string>

#include "app/app.h"

namespace card_term {

inline constexpr const char* kView = "card-term";

// Lays the view over the current clip (making it when missing), leaves the
// holes out and tells the page where the clip lies in the area.
void place(const std::shared_ptr<app::App>& app);

// Removes the card terminal; `why` is a short reason for the log. A kept
// session shown in the view is detached before the view closes.
void close(const std::shared_ptr<app::App>& app, const std::string& why);

// A page of window `label` was committed: the main page's load lets go of
// every kept view and ends the card terminal.
void main_page_loading(const std::shared_ptr<app::App>& app, const std::string& label);

}  // namespace card_term
