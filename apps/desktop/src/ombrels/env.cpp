/*
 * Builds the environment that tells each helper where its home is, which ports it may use and
 * whether its server is the chosen one. The server's index among the preferences' other servers
 * decides both port block and niceness.
 */
#include "ombrels/env.h"

#include <algorithm>
#include <cstdlib>

#include "app/app.h"
#include "identity/homes.h"

namespace ombrels {

namespace {

constexpr std::uint32_t kFirstPort = 47800, kBlock = 600, kLastPort = 65535;
// Blocks whose every port lies at or below 65535.
constexpr std::uint32_t kBlocks = (kLastPort + 1 - kFirstPort) / kBlock;

std::string computer_file(const app::App& app) {
  return (app.data_dir() / "computer").string();
}

}  // namespace

std::uint32_t port_base(std::uint32_t index) {
  // Index 28 starts at 64600 and ends at 65199; index 29 wraps round to 47800 and shares index 0's
  // block.
  return kFirstPort + kBlock * (index % kBlocks);
}

helper::Env first_env(const app::App& app) {
  if (app.prefs().load().others.empty()) return {};
  return {{"OMBREL_COMPUTER", computer_file(app)}, {"OMBREL_OWN_SESSIONS", "here"}};
}

helper::Env other_env(const app::App& app, std::uint32_t index, std::string_view origin) {
  return other_env(app, index, origin, std::getenv("OMBREL_HOME") == nullptr);
}

helper::Env other_env(const app::App& app, std::uint32_t index, std::string_view origin,
                      bool real_home_unset) {
  // The niceness runs from 2 at index 0 to 17 at index 15 and stays there.
  helper::Env env{
      {"OMBREL_HOME", identity::home_for(app.home(), origin).string()},
      {"OMBREL_COMPUTER", computer_file(app)},
      {"OMBREL_AGENT_NICE", std::to_string(std::min<std::uint32_t>(index, 15) + 2)},
      {"OMBREL_PORT_BASE", std::to_string(port_base(index))},
      {"OMBREL_OWN_SESSIONS", app.origin() == origin ? "here" : "elsewhere"},
  };
  if (real_home_unset) env.emplace_back("OMBREL_REAL_HOME", "1");
  return env;
}

}  // namespace ombrels
