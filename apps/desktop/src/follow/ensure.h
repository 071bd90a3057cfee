#pragma once
// Before the app takes the helper over from the background service: the
// helper it runs must be the build the app would run for the server's
// current build, so the person is never moved onto an older helper.
#include <chrono>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "follow/fetch.h"
#include "follow/move.h"
#include "follow/run.h"

namespace follow {

// How long the restarted helper has to report the wanted build, and how
// often it is looked at.
inline constexpr std::chrono::seconds kStartTimeout{30};
inline constexpr std::chrono::milliseconds kPollInterval{300};

// Reads the server's app file again and follows its build, then confirms,
// or restarts the helper and waits for it, or refuses with words for the
// person. Blocking: run it on the blocking pool.
base::Status ensure_current(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper,
                            std::string_view key, const Network& network);

}  // namespace follow
