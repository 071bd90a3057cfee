#pragma once
// The "card-term" web view laid over the card's clip in the main window,
// and closing the card terminal.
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
