/*
 * Gathers a snapshot of the kept terminals into one JSON object. report starts from the saved
 * record as write_saved would put it on disk, adds the attached views, then looks at the host of
 * each owned shell. The drawer view's widget is read last through native_parts, which hands the
 * GTK calls to the main thread and waits for them.
 */
#include "kept/report.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "cut/cut.h"
#include "framework/app.h"
#include "framework/native.h"
#include "kept/folder.h"
#include "kept/host.h"
#include "kept/place.h"
#include "kept/saved.h"
#include "kept/shells.h"
#include "kept/terms.h"

namespace kept {

using nlohmann::json;

namespace {

// The drawer view's hidden state and size in physical pixels, asked on the
// main thread and waited for at most 5 seconds; nulls when none came.
std::pair<json, json> native_parts(framework::App& handle) {
  // The promise is shared because the wait may give up first: the task can still run later and
  // needs somewhere to put its answer. The app is held weakly, so a late task does not keep it
  // alive. Called on the main thread, this would block the very task it waits for until the 5
  // seconds are over.
  auto answer = std::make_shared<std::promise<std::pair<json, json>>>();
  auto future = answer->get_future();
  std::weak_ptr<framework::App> weak = handle.shared_from_this();
  handle.run_on_main([weak, answer] {
    std::pair<json, json> out{nullptr, nullptr};
    if (auto h = weak.lock())
      if (auto* view = framework::native::webview(*h, kDrawerView)) {
        GtkWidget* w = GTK_WIDGET(view);
        out.first = !gtk_widget_get_visible(w);
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        int scale = gtk_widget_get_scale_factor(w);
        // GTK gives the allocation in logical pixels: 800 by 600 at scale factor 2 is reported as
        // 1600 by 1200.
        out.second = json{{"height", a.height * scale}, {"width", a.width * scale}};
      }
    // Set even when the app or the view is gone, so the waiter gets its nulls at once instead of
    // after the full wait.
    answer->set_value(std::move(out));
  });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {nullptr, nullptr};
  return future.get();
}

}  // namespace

json report(const app::App& app) {
  json record = json::parse(with_saved(app, [](Saved& s) { return write_saved(s); }));
  json out = json::object();
  out["dir"] = keeper_folder(app).string();
  auto why = available();
  out["available"] = why ? json(*why) : json(nullptr);
  auto host = host_program();
  out["host"] = host ? json(host->string()) : json(nullptr);
  for (const char* key : {"owners", "layouts", "drawer", "folders", "left"}) out[key] = record[key];

  out["attached"] = terms([](Terms& t) {
    json list = json::array();
    for (const auto& [id, term] : t) list.push_back({{"id", id}, {"sent", term.sent}, {"view", term.view}});
    return list;
  });

  json shells = json::array();
  std::vector<std::uint32_t> ids;
  // These keys were written from 32-bit ids by write_saved, so stoul reads each of them. Json
  // objects are sorted by key text, which puts shell 10 before shell 9.
  for (const auto& [key, _] : record["owners"].items())
    ids.push_back(static_cast<std::uint32_t>(std::stoul(key)));
  auto looks = look_shells(app, ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto id = ids[i];
    const json& hello = looks[i].hello;
    // Gives null unless the host is alive and named the fact, so each owned shell keeps its entry
    // whatever its host said.
    auto part = [&](const char* name) -> json {
      if (looks[i].is != Probed::Is::Alive || !hello.is_object() || !hello.contains(name))
        return nullptr;
      return hello[name];
    };
    shells.push_back({{"cwd", part("cwd")}, {"id", id}, {"pid", part("pid")}, {"shellPid", part("shell_pid")},
                      {"viewers", part("viewers")}});
  }
  out["shells"] = shells;

  out["view"] = nullptr;
  // "view" stays null when there is no app handle or no drawer view.
  if (const auto& handle = app.handle())
    if (auto view = handle->webview(kDrawerView)) {
      auto url = view->url();
      auto [hidden, size] = native_parts(*handle);
      out["view"] = json{{"cut", cut::report(*handle, kDrawerView)},
                         {"hidden", hidden},
                         {"size", size},
                         {"url", url ? json(*url) : json(nullptr)}};
    }
  return out;
}

}  // namespace kept
