#pragma once
// The extra environment each server's helper gets from the app.
#include <cstdint>
#include <string_view>

#include "helper/keeper.h"

namespace app {
class App;
}

namespace ombrels {

// The first server's helper: nothing while no other server is listed, else
// the shared computer file and "own sessions here".
helper::Env first_env(const app::App& app);

// The helper of the server at `index` of the preferences' other servers.
// `real_home_unset` says the app itself runs without OMBREL_HOME.
helper::Env other_env(const app::App& app, std::uint32_t index, std::string_view origin);
helper::Env other_env(const app::App& app, std::uint32_t index, std::string_view origin,
                      bool real_home_unset);

// The first port of the block of 600 that the helper at `index` may use.
// Blocks run from 47800 upwards; an index whose block would pass port 65535
// takes the block its index gives modulo the 29 blocks that fit.
std::uint32_t port_base(std::uint32_t index);

}  // namespace ombrels
