/*
 * Answers the commands that server pages send about their own window. Each command passes
 * page_origin first, then changes state held on the app, which is shared by the windows. Several
 * commands act only for the main window and still answer success elsewhere, so a page need not
 * know which window it is in.
 */
#include "bridge/pages.h"

#include <algorithm>

#include "app/app.h"
#include "app/lookups.h"
#include "applog/applog.h"
#include "base/utf8.h"
#include "bridge/guards.h"

namespace bridge {

std::string page_error_line(const std::string& window, const std::string& text) {
  std::string clean;
  std::size_t i = 0;
  // Counts characters, not bytes: next moves i past one whole character, and the bytes from start
  // to i are copied together, so the cut never splits one. A two-byte "é" counts once.
  for (std::size_t chars = 0; i < text.size() && chars < kMaxPageError; ++chars) {
    std::size_t start = i;
    char32_t cp = base::utf8::next(text, i);
    // Each control character becomes one blank, so "a\nb" is logged as "a b" and cannot start a
    // new log line.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      clean += ' ';
    else
      clean.append(text, start, i - start);
  }
  // The window label is ours, but the log line still takes no raw bytes.
  return "page error (" + applog::outside(window) + "): " + applog::outside(clean);
}

base::Result<nlohmann::json> take_problems(const Caller& caller, app::App& app) {
  if (auto origin = page_origin(caller, app); !origin) return std::unexpected(origin.error());
  nlohmann::json list = nlohmann::json::array();
  // Another window gets an empty list, and the waiting problems stay for the main page.
  if (caller.window == "main")
    for (auto& problem : app.take_waiting()) list.push_back(std::move(problem));
  return list;
}

base::Status log_page_error(const Caller& caller, app::App& app, const std::string& text) {
  if (auto origin = page_origin(caller, app); !origin) return std::unexpected(origin.error());
  app.log(page_error_line(caller.window, text));
  return {};
}

base::Result<nlohmann::json> which_computer(const Caller& caller, app::App& app) {
  auto origin = page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  auto computer = app::computer_for(app, *origin);
  // No computer record is an answer, not a failure: the page receives JSON null.
  if (!computer) return nullptr;
  nlohmann::ordered_json record{{"id", computer->id}, {"name", computer->name}};
  return nlohmann::json::parse(record.dump());
}

base::Status bar_ready(const Caller& caller, app::App& app) {
  if (auto origin = page_origin(caller, app); !origin) return std::unexpected(origin.error());
  // The labels form a set, so a bar that reports twice is still held once and a single bar_gone
  // removes it.
  app.bars_ready.with([&](std::set<std::string>& ready) { ready.insert(caller.window); });
  if (caller.window != "main") return {};
  // The path is taken and cleared in one step under the lock, so a second report of readiness does
  // not open it again. It is sent only after the lock is released.
  auto path = app.open_later.with([](std::optional<std::string>& waiting) {
    return std::exchange(waiting, std::nullopt);
  });
  if (path) app.emit_to("main", "ombrel:open", {{"path", *path}});
  return {};
}

base::Status bar_gone(const Caller& caller, app::App& app) {
  if (auto origin = page_origin(caller, app); !origin) return std::unexpected(origin.error());
  app.bars_ready.with([&](std::set<std::string>& ready) { ready.erase(caller.window); });
  return {};
}

base::Status page_tabs(const Caller& caller, app::App& app, std::uint32_t count) {
  if (auto origin = page_origin(caller, app); !origin) return std::unexpected(origin.error());
  // A count from another window is dropped without an error, so it cannot overwrite the main
  // page's.
  if (caller.window == "main") app.tabs.exchange(count);
  return {};
}

base::Status set_count(const Caller& caller, app::App& app, std::uint32_t count) {
  if (auto origin = page_origin(caller, app); !origin) return std::unexpected(origin.error());
  if (caller.window != "main") return {};
  // Larger counts are capped: 12000 is kept as 9999.
  app.count.exchange(std::min(count, kMaxCount));
  app.status_changed();
  return {};
}

base::Status helper_note_seen(const Caller& caller, app::App& app) {
  if (auto origin = page_origin(caller, app); !origin) return std::unexpected(origin.error());
  // Cleared before the view is built, so the view sent out and the status that follows reflect the
  // change.
  follow::clear_note(app.follow);
  app.emit("ombrel:follow", app.follow_view());
  app.status_changed();
  return {};
}

}  // namespace bridge
