/*
 * Keeps a record for each window label and turns page loads, page reports and passing time into
 * log lines, problems and events. `arm` begins a load, `page_loaded` or `report_build` ends it and
 * marks the page as heard, and `tick` compares those instants with the limits. `start` runs `tick`
 * on a thread of its own and restarts the instants first when the gap since the last pass is too
 * long. The records are shared between threads, so the functions change or copy them under the
 * lock and speak after letting it go.
 */
#include "watch/watch.h"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "app/own_page.h"
#include "applog/applog.h"
#include "base/url.h"
#include "framework/app.h"

namespace watch {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// The first `kKept` characters (code points) of `text`.
std::string cut(const std::string& text) {
  std::size_t count = 0, at = 0;
  while (at < text.size() && count < kKept) {
    auto c = static_cast<unsigned char>(text[at]);
    // The first byte of a UTF-8 character tells its length, so the cut does not fall inside one:
    // 200 ASCII letters keep 120 bytes, 200 letters of two bytes keep 240.
    std::size_t step = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    at += step;
    ++count;
  }
  // A last character with bytes missing can carry `at` past the end.
  return text.substr(0, std::min(at, text.size()));
}

std::string path_of(const std::string& url) {
  auto parsed = base::Url::parse(url);
  // The query and fragment are not part of the path, so they stay out of the record and the log.
  return parsed ? parsed->pathname() : std::string();
}

long long whole_seconds(Instant from, Instant to) {
  // Another thread may stamp a record just after a tick took its `now`; that counts as 0 s and not
  // as a negative time.
  return to > from ? duration_cast<seconds>(to - from).count() : 0;
}

Table& table(const app::Shared& app) { return app->watch; }

std::string stamp_now(const app::Shared& app) {
  // Wall time, for people to read; the limits are measured on the monotonic reading of the same
  // clock.
  return applog::stamp(table(app).clock->unix_seconds());
}

std::string where(const std::string& label) { return "window " + label; }

// What the window's web view shows, as scheme://host/path; "" when unknown.
std::string shown_address(const app::Shared& app, const std::string& label) {
  const auto& handle = app->handle();
  if (!handle) return "";
  auto view = handle->webview(label);
  if (!view) return "";
  auto url = view->url();
  if (!url) return "";
  auto parsed = base::Url::parse(*url);
  if (!parsed) return "";
  // `hostname` leaves out the port, and the query is dropped as well.
  return parsed->scheme() + "://" + parsed->hostname() + parsed->pathname();
}

// Decided under the lock and acted on after it is released.
enum class Verdict { None, Silent, NotLoaded };

}  // namespace

void start(const app::Shared& app) {
  // The thread holds its own share of the app, which therefore lives on until the next wake after
  // `quitting` is set, up to one tick later.
  std::thread([app] {
    const base::Clock& clock = *table(app).clock;
    Instant last = clock.monotonic();
    for (;;) {
      clock.sleep_for(kTick);
      if (app->quitting) return;
      Instant now = clock.monotonic();
      // A normal gap is about 15 s; one of 600 s is over the 60 s limit. The restart must come
      // before the tick, or that tick would count the sleep as silence or as a load that hangs.
      if (now > last && now - last > kSlept) restart_clocks(app, now);
      tick(app, now);
      last = now;
    }
  }).detach();
}

void restart_clocks(const app::Shared& app, Instant now) {
  {
    std::lock_guard lock(table(app).mutex);
    for (auto& [label, r] : table(app).records) {
      // Just the instants move. The told marks stay, so a problem raised before the sleep is not
      // raised again for the same load or silence.
      if (r.loading) r.loading->first = now;
      if (r.heard) r.heard = now;
    }
  }
  app->log("windows: the computer slept: the watch starts its clocks again");
}

void tick(const app::Shared& app, Instant now) {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(table(app).mutex);
    // Labels are copied because the windows are asked below without the lock, and `forget` erases
    // from this map.
    for (const auto& [label, r] : table(app).records) labels.push_back(label);
  }
  for (const auto& label : labels) {
    std::optional<framework::Window> window;
    if (const auto& handle = app->handle()) window = handle->window(label);
    if (!window) {
      forget(app, label);
      continue;
    }
    // A window that cannot answer counts as visible and not minimised, so its page is still
    // watched.
    bool visible = window->is_visible().value_or(true);
    bool minimised = window->is_minimized().value_or(false);
    bool shown = visible && !minimised;
    say_shown(app, label, shown);

    Verdict verdict = Verdict::None;
    std::optional<Record> state;
    {
      std::lock_guard lock(table(app).mutex);
      auto it = table(app).records.find(label);
      // The record may have been dropped by another thread since the labels were copied.
      if (it == table(app).records.end()) continue;
      Record& r = it->second;
      // A load in progress is judged as a load and not as silence. Silence needs a page that
      // reports, was heard and is on screen, and both limits must be exceeded, not just reached.
      if (r.loading) {
        if (now - r.loading->first > kLoadLimit && !r.load_told) {
          // Marked under the same lock as the test, so that two passes cannot both raise it. A new
          // load, a finished one or a report clears the mark.
          r.load_told = true;
          verdict = Verdict::NotLoaded;
        }
      } else if (r.heard && r.reports && shown && !r.silent_told && now - *r.heard > kSilence) {
        r.silent_told = true;
        verdict = Verdict::Silent;
      }
      if (!r.logged || now - *r.logged >= kStateEvery) {
        r.logged = now;
        // A copy, so the line below describes one moment even if the page reports meanwhile.
        state = r;
      }
    }
    const std::string app_build = app->build();

    if (verdict == Verdict::Silent) {
      std::optional<std::string> build, at;
      {
        std::lock_guard lock(table(app).mutex);
        if (auto it = table(app).records.find(label); it != table(app).records.end()) {
          build = it->second.build;
          at = it->second.at;
        }
      }
      // The 5 minutes here and the 45 seconds below are written out, not taken from `kSilence` and
      // `kLoadLimit`; a changed limit needs a changed text.
      app->problem("A window's page stopped answering", where(label),
                   fmt::format("The {} window is on screen and its page has said nothing for {} "
                               "minutes (it should every minute), at {}. It was running page build "
                               "{} at {}. App build {}.",
                               label, 5, stamp_now(app), build.value_or("(not reported yet)"),
                               at.value_or("(unknown)"), app_build));
    } else if (verdict == Verdict::NotLoaded) {
      // Stays empty when the load finished between the two locks; the problem is raised all the
      // same.
      std::string reason;
      {
        std::lock_guard lock(table(app).mutex);
        if (auto it = table(app).records.find(label);
            it != table(app).records.end() && it->second.loading)
          reason = it->second.loading->second;
      }
      app->problem("A window's page did not finish loading", where(label),
                   fmt::format("The {} window started a load ({}) and it had not finished after {} "
                               "seconds, at {}. The window shows {}. App build {}.",
                               label, reason, 45, stamp_now(app), shown_address(app, label),
                               app_build));
    }

    if (state) {
      std::string what;
      if (state->loading)
        what = fmt::format("loading ({}) for {} s", state->loading->second,
                           whole_seconds(state->loading->first, now));
      else if (state->reports)
        what = "page build " + state->build.value_or("not reported yet");
      else
        what = "the app's own screens, build " + state->build.value_or(app_build);
      std::string place = state->at ? " at " + *state->at : "";
      std::string heard = state->heard
                              ? fmt::format("heard {} s ago", whole_seconds(*state->heard, now))
                              : "not heard";
      // Build and address can come from a page, so they pass through `outside`, which keeps a line
      // break in them from starting a log line of its own.
      app->log(fmt::format("window {}: {}{}; {}; {}; app build {}", label,
                           applog::outside(what), applog::outside(place), heard,
                           shown ? "visible" : "hidden", app_build));
    }
  }
}

void page_loaded(const app::Shared& app, const std::string& label, const std::string& url) {
  const bool local = app::is_local(url);
  const Instant now = table(app).clock->monotonic();
  {
    std::lock_guard lock(table(app).mutex);
    Record& r = table(app).records[label];
    r.loading.reset();
    r.load_told = r.silent_told = false;
    r.heard = now;
    // A server page is expected to report from now on and can be judged silent; the app's own
    // screens are not.
    r.reports = !local;
    r.at = cut(path_of(url));
    if (local) {
      r.build = app->build();
      // The line logged below stands for the state line, so the next one is due 300 s from now.
      r.logged = now;
    } else {
      // With the old build forgotten, the first report after each server page load counts as
      // changed and is logged, even if the build is the same.
      r.build.reset();
    }
  }
  if (local) app->log("window " + label + ": loaded the app's own screens, build " + app->build());
}

void report_build(const app::Shared& app, const std::string& label, const std::string& build,
                  const std::string& at) {
  const std::string kept = cut(build);
  const Instant now = table(app).clock->monotonic();
  bool changed = false;
  {
    std::lock_guard lock(table(app).mutex);
    Record& r = table(app).records[label];
    // Compared before the record is overwritten, and on the cut text: builds that differ after
    // their 120th character count as the same. A new address alone logs nothing.
    changed = !r.build || *r.build != kept;
    // A report proves that the page runs, so it ends a load even when no finished load was told.
    r.loading.reset();
    r.load_told = r.silent_told = false;
    r.heard = now;
    r.reports = true;
    r.at = cut(at);
    r.build = kept;
    if (changed) r.logged = now;
  }
  if (changed)
    app->log(fmt::format("window {}: page build {} at {}; app build {}", label,
                         applog::outside(kept), applog::outside(at), app->build()));
}

void arm(const app::Shared& app, const std::string& label, const std::string& reason) {
  const Instant now = table(app).clock->monotonic();
  std::lock_guard lock(table(app).mutex);
  Record& r = table(app).records[label];
  r.loading = std::make_pair(now, reason);
  r.load_told = r.silent_told = false;
  // The silence clock stops until the new page is heard. `build` and `at` stay, so a problem
  // raised meanwhile can still name the last page.
  r.heard.reset();
}

void process_terminated(const app::Shared& app, const std::string& label) {
  std::optional<std::string> build, at;
  {
    std::lock_guard lock(table(app).mutex);
    if (auto it = table(app).records.find(label); it != table(app).records.end()) {
      build = it->second.build;
      at = it->second.at;
    }
  }
  app->problem("A window's page process was killed", where(label),
               fmt::format("The system ended the process that runs the {} window's page, at {}. "
                           "It was running page build {} at {}. The app loads the page again. "
                           "App build {}.",
                           label, stamp_now(app), build.value_or("(not reported yet)"),
                           at.value_or("(unknown)"), app->build()));
  // Armed before the reload is asked for. The other way round, a load that finished quickly would
  // be armed after its end and told as unfinished 45 s later. If the reload cannot be asked for,
  // the armed load leads to that problem.
  arm(app, label, kAfterKill);
  const auto& handle = app->handle();
  if (!handle) return;
  auto view = handle->webview(label);
  if (!view) return;
  if (auto reloaded = view->reload(); !reloaded)
    app->log("window " + label + ": could not load the page again: " + reloaded.error());
}

void say_shown(const app::Shared& app, const std::string& label, bool shown) {
  bool say = false;
  {
    std::lock_guard lock(table(app).mutex);
    if (auto it = table(app).records.find(label); it != table(app).records.end()) {
      // The flag is replaced under the lock, so one change gives one log line even with several
      // callers.
      say = it->second.shown != shown;
      it->second.shown = shown;
    }
  }
  if (say) app->log("window " + label + ": " + (shown ? "shown" : "hidden (tray or minimised)"));
  // Sent on every call, changed or not, so a page that began to listen late learns the state at
  // the next tick.
  app->emit("ombrel:shown", {{"label", label}, {"shown", shown}});
}

void forget(const app::Shared& app, const std::string& label) {
  std::lock_guard lock(table(app).mutex);
  // Erasing a label that has no record does nothing, and a later load or report under the same
  // label starts a new one.
  table(app).records.erase(label);
}

}  // namespace watch
