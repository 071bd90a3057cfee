#pragma once
// The commands of the app's own screens, which move the person from screen
// to screen: reaching a server by its address, answering the confirm screen,
// signing in through the hosted account service or going on without it,
// the servers screen; and the server pages' own part of that road (the
// account's servers, the organisations a page says, asking for the servers
// screen). Each asks its guard first and answers its refusal unchanged.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"
#include "prefs/org.h"
#include "prefs/prefs.h"
#include "sign_in/commands.h"

namespace app {
class App;
}

namespace prefs {
// An organisation as a page gives it: "id" and "name", both texts, both
// required; other keys are ignored.
void from_json(const nlohmann::json& j, Org& org);
}  // namespace prefs

namespace app_shell {

using desktop_main::Caller;
using desktop_main::Reply;

base::Status add_ombrel(const Caller& caller, app::App& app);
base::Status open_ombrel(const Caller& caller, app::App& app, const std::string& origin,
                         const std::optional<std::string>& path);
base::Status say_ombrels(const Caller& caller, app::App& app, const std::string& email,
                         const std::vector<account::Remembered>& ombrels);
base::Status confirm_link(const Caller& caller, app::App& app, bool yes);
void connect_server(const Caller& caller, app::App& app, std::string address, Reply reply);
base::Status show_ombrels(const Caller& caller, app::App& app,
                          const std::optional<std::string>& remove);
base::Status change_server(const Caller& caller, app::App& app);
base::Status manage_ombrels(const Caller& caller, app::App& app);
base::Status sign_in_ombrel(const Caller& caller, app::App& app, const std::string& with,
                            const std::optional<std::string>& email);
base::Result<nlohmann::json> account_ombrels(const Caller& caller, app::App& app);
base::Status back_to_sign_in(const Caller& caller, app::App& app);
base::Status without_account(const Caller& caller, app::App& app);
base::Status say_orgs(const Caller& caller, app::App& app, const std::vector<prefs::Org>& orgs);

inline constexpr const char* kNotOurs = "That is not one of this app's Ombrels.";

// "This app already holds an Ombrel: add " the maker's domain " from Add another Ombrel…."
std::string holds_one_already();

}  // namespace app_shell
