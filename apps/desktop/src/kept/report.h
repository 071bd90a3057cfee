#pragma once
// What the app knows of its kept terminals at one moment, for the app's
// self-test: the keeper folder and host program, the layout record, the
// attached views, what each shell's host says, and the drawer's view. It
// changes nothing; its looks may clear the files of a shell whose host is
// gone. Not on the main thread: the view's parts are asked of it.
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace kept {

nlohmann::json report(const app::App& app);

}  // namespace kept
