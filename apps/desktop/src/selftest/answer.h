#pragma once
// A page's findings read back: a script evaluated in a web view with its
// answer awaited for a bounded time on the self-test thread.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace selftest {

// The JSON text of the script's value in the page of web view `label`; none
// without the view, on an evaluation error or when nothing came within `wait`.
std::optional<std::string> ask_page(const app::App& app, const std::string& label,
                                    const std::string& script, std::chrono::milliseconds wait);
// An answer that is a JSON string holding JSON text, decoded: its value;
// {"raw": the answer} when either decoding fails; {"raw": null} for none.
nlohmann::json findings(const std::optional<std::string>& answer);

}  // namespace selftest
