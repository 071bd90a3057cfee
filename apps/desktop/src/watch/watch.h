#pragma once
// The page watchdog: it notices a window's load that never finishes, a
// server page on screen that stops reporting, and a page whose content
// process was ended; it raises each as a problem once, logs what it sees,
// reloads an ended page and tells pages whether each window is shown.
// One thread wakes every 15 s; a longer gap means the computer slept, and
// the clocks start again instead of counting the sleep.
//
// Every operation may be called from any thread. The table's lock is held
// for short steps only, never while logging, raising a problem, emitting an
// event or calling a window.
//
// Tier: service — uses only other services, the record and foundation modules.
#include <chrono>
#include <string>

#include "app/app.h"
#include "app/watch_table.h"

namespace watch {

// The table is a field of the app's record; these are the watchdog's names for it.
using Table = app::WatchTable;
using Record = app::WatchRecord;
using Instant = Record::Instant;

inline constexpr auto kTick = std::chrono::seconds(15);
inline constexpr auto kSlept = std::chrono::seconds(60);
inline constexpr auto kLoadLimit = std::chrono::seconds(45);
inline constexpr auto kSilence = std::chrono::seconds(300);
inline constexpr auto kStateEvery = std::chrono::seconds(300);
inline constexpr std::size_t kKept = 120;

inline constexpr const char* kMade = "the window was made";
inline constexpr const char* kScreens = "the app's own screens";
inline constexpr const char* kOtherPage = "another Ombrel's page";
inline constexpr const char* kServerPage = "the server's page";
inline constexpr const char* kMenuReload = "reload from the menu";
inline constexpr const char* kAfterKill = "load again after the page process was killed";

// Starts the watchdog's thread (detached); once, when the app's states begin.
void start(const app::Shared& app);
// One pass over the watched windows at `now`.
void tick(const app::Shared& app, Instant now);
// After a sleep of the computer: every running clock starts again at `now`.
void restart_clocks(const app::Shared& app, Instant now);

void page_loaded(const app::Shared& app, const std::string& label, const std::string& url);
void report_build(const app::Shared& app, const std::string& label, const std::string& build,
                  const std::string& at);
void arm(const app::Shared& app, const std::string& label, const std::string& reason);
void process_terminated(const app::Shared& app, const std::string& label);
void say_shown(const app::Shared& app, const std::string& label, bool shown);
// Drops the window's record (its window closed).
void forget(const app::Shared& app, const std::string& label);

}  // namespace watch
