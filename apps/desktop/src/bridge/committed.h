#pragma once
// Which origin each web view is about to show: the window code records, in
// the app's record (`app::App::committed`), the origin of the page load each
// web view started last. While an old page still runs after its window
// started loading another origin, this says the window has moved on.
#include <string>
#include <string_view>

namespace app {
class App;
}

namespace bridge {

// Yes when no page load was recorded for web view `label`, or the recorded
// origin is `origin`; no for a recorded opaque origin ("null").
bool committed_is(const app::App& app, const std::string& label, std::string_view origin);

}  // namespace bridge
