#pragma once
// The keeper folder of the running app: `OMBREL_KEEPER_DIR` when set and not
// empty (used as set), else `keeper` in the app data folder. Read afresh on
// every call.
#include <cstdint>
#include <filesystem>

#include "app/app.h"

namespace kept {

std::filesystem::path keeper_folder(const app::App& app);
// `<keeper folder>/<id>.sock`; the file need not exist.
std::filesystem::path socket_of(const app::App& app, std::uint32_t id);
// A variable of the app's own environment; none when unset.
std::optional<std::string> own_env(const char* name);

}  // namespace kept
