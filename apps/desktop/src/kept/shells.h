#pragma once
// Starting and ending kept shells. The app never starts a keeper host
// itself: the helper's `term start` does, and `term close <id>` ends one;
// only when the helper cannot does the app ask the host over a control
// connection. Every end is logged and leaves no files or entries behind.
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"
#include "kept/probe.h"

namespace kept {

// Held while the app starts a shell and records its owner, and by a whole
// adoption pass, so that a pass never takes the app's own start for a
// shell started elsewhere. Taken before the layout record's lock.
std::mutex& starting();

// The request of `term start` for a shell of that place and size.
base::Result<nlohmann::json> start_request(const app::App& app, const std::string& place,
                                           std::uint16_t cols, std::uint16_t rows,
                                           std::optional<std::string>& origin);
base::Result<std::uint32_t> start(const app::App& app, const std::string& place, std::uint16_t cols,
                                  std::uint16_t rows);
void end_shell(const app::App& app, std::uint32_t id, const std::string& why);
// A look at the shell's host (kept/probe.h); the files a gone host left
// behind (nothing listens at its socket) are removed.
Probed look_shell(const app::App& app, std::uint32_t id);
// The looks at all of `ids`, in their order, taken at once.
std::vector<Probed> look_shells(const app::App& app, const std::vector<std::uint32_t>& ids);

// Page commands. `kept_open` starts the shell on the blocking pool and
// answers its id from there.
void kept_open(const desktop_main::Caller& caller, app::App& app, std::uint16_t cols,
               std::uint16_t rows, desktop_main::Reply reply);
void kept_close(const desktop_main::Caller& caller, app::App& app, std::uint32_t id,
                desktop_main::Reply reply);

}  // namespace kept
