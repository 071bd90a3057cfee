#pragma once
// The waits run's screen flows: eleven situations, each a screen put into
// the main window and one thing done to it (a button pressed, a move to
// another server, a path or a link opened, a ready update announced), with
// every change of what the main page says in the next 7.5 s recorded.
// `address` is the slow server's (OMBREL_SELF_TEST_WAITS); the silent one is
// OMBREL_SELF_TEST_WAITS_NEVER; OMBREL_SELF_TEST_WAITS_SHORT, when present,
// runs only the update flow. It changes the app's state and restores nothing.
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace selftest {

nlohmann::json waits(const app::Shared& app, const std::string& address);

// The script that clicks the first button in "main.page" whose text holds
// `text`.
std::string press_script(const std::string& text);
// The deep link that opens the server at `address`, its one "server" value.
std::string open_link_to(const std::string& address);

}  // namespace selftest
