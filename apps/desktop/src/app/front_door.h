#pragma once
// What holding and removing other servers asks of the front door (one helper
// process serving several servers) and of the login-started background
// service's list. The front module puts its implementation in
// `App::front_door` when it sets up; while that slot is empty, every other
// server gets a helper of its own, as when the front door could not be used.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "helper/keeper.h"

namespace app {

class FrontDoor {
 public:
  virtual ~FrontDoor() = default;

  // The background service keeps the helpers (its keepers run nothing here).
  virtual bool by_service() const = 0;
  // The front door could not be used: held servers get own helpers.
  virtual bool fallback() const = 0;

  // Puts a server on the background service's list.
  virtual base::Status add_for_service(const std::string& origin, const std::string& name) = 0;
  // The keeper of a server whose helper the background service runs.
  virtual helper::Keeper service_keeper(const std::string& origin) = 0;
  // Makes sure the front door runs.
  virtual base::Status ensure() = 0;
  // The keeper routed through the front door for `origin`, when it has one.
  virtual std::optional<helper::Keeper> routed_other(const std::string& origin) = 0;
  // Asks the running front door to serve `origin` in `slot`.
  virtual base::Status add(const std::string& origin, const std::string& name,
                           std::uint32_t slot) = 0;
  // Asks the running front door to drop `origin`.
  virtual base::Status remove(const std::string& origin) = 0;
  // Takes `origin` off the front door's list kept in `ombrel_home`.
  virtual base::Status remove_from_list(const std::filesystem::path& ombrel_home,
                                        const std::string& origin) = 0;
};

}  // namespace app
