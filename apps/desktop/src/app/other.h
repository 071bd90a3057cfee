#pragma once
// One server held on this computer besides the chosen one.
#include <optional>
#include <string>

#include "helper/keeper.h"
#include "server/server_file.h"

namespace app {

struct Other {
  std::optional<server::ServerFile> file;  // none until it has been read
  std::string origin;
  std::string name;  // the saved name, then the app file's name once read
  helper::Keeper keeper;
};

}  // namespace app
