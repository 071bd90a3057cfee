#pragma once
// The page commands of the hosted account: the service's page collects the
// servers added here, and the own screens hold a server of the account's
// list or the ones the person ticked.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"
#include "prefs/prefs.h"

namespace app {
class App;
}

namespace account {
// A server of the account as a page gives it: "name" and "address", texts;
// a missing key counts as the empty text and other keys are ignored. Beside
// the type it reads, where the JSON library looks for it.
void from_json(const nlohmann::json& j, Remembered& r);
}  // namespace account

namespace sign_in {

base::Result<nlohmann::json> take_to_remember(const desktop_main::Caller& caller, app::App& app);
void add_remembered(const desktop_main::Caller& caller, app::App& app, std::string address,
                    desktop_main::Reply reply);
void tick_ombrels(const desktop_main::Caller& caller, app::App& app,
                  std::vector<std::string> origins, desktop_main::Reply reply);

}  // namespace sign_in
