#pragma once
// The one builder of the app's page windows: the same look for each (the
// desktop's title bar with the window's buttons above the page, whose own
// bar marks where the window drags), the app facts and
// the page script in the top frame of every page, and the hooks that decide
// what a page may do (navigation, new windows, media, downloads) and follow
// its loads. The caller adds sizes and places, then builds.
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "framework/window.h"

namespace windows {

inline constexpr const char* kTitle = "Ombrel";
// Nothing is drawn over the page's bar, so it leaves no room for buttons.
inline constexpr double kInset = 0;
inline constexpr int kWaitMs = 2000;

struct Builder {
  framework::WindowOptions window;
  framework::WebviewOptions view;
  // Makes the window and its web view (main thread); the framework's error
  // when it cannot.
  base::Result<framework::Window> build(const app::Shared& app) const;
};

// `address` is a page of the app's own screens by path ("index.html") or an
// outside URL.
Builder builder(const app::Shared& app, const std::string& label, const std::string& address);

// Whether `label` is "page-" followed by one or more decimal digits only.
bool is_extra_label(const std::string& label);
// The app facts pages read as `__OMBREL_APP__`, compact, keys in order;
// "frame" is the local page server's origin or null.
std::string facts_json(const std::optional<std::string>& frame_origin);
// The script run at the start of every document of the top frame.
std::string init_script(const std::string& facts);

}  // namespace windows
