#pragma once
// Door windows: each server newly held here signs itself in through a hidden
// window labelled "door" that loads its page, one server at a time. A door
// closes when the page says its organisations, or after 45 s; doors are
// numbered in the order they open, so a late timer of an earlier door never
// closes a later one.
//
// Locks: the queue and the open door each have one. `next_door` holds the
// open door's lock while it takes the front of the queue under the queue's
// lock; nothing takes them in the other order.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"

namespace sign_in {

inline constexpr std::chrono::seconds kDoorTime{45};
inline constexpr double kDoorWidth = 900, kDoorHeight = 700;
inline constexpr const char* kDoor = "door";

// Queues `origin` for a door (once) and opens the next door when none is open.
void queue_door(const app::Shared& app, const std::string& origin);
// Opens a door for the first queued server not yet signed in, unless a door is open.
void next_door(const app::Shared& app);
// Closes the open door and goes on with the queue.
void done_door(const app::Shared& app);
// The page of `origin` in the door window said its organisations.
void door_said(const app::Shared& app, const std::string& origin, bool signed_in);

// The open door (origin and number), and the origins waiting, for the
// servers screen's tests and logs.
std::optional<std::pair<std::string, std::uint64_t>> door_now();
std::vector<std::string> doors_waiting();

}  // namespace sign_in

namespace windows {

// Makes the hidden door window on `origin` + "/", unless one exists (main thread).
void door_window(const app::Shared& app, const std::string& origin);

}  // namespace windows
