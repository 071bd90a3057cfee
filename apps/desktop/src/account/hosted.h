#pragma once
// The hosted account service: the one https origin where a person signs in
// and keeps the list of their servers, shown in the main window like any
// server; which addresses its list may hold; and the servers added on this
// computer that its page has not collected yet (`toRemember`).
//
// The account module owns these, with the reading of page texts
// (account/text.h); signing in and the door windows are sign_in's.
// Tier: service — uses only other services, the record and foundation modules.
#include <optional>
#include <string>
#include <string_view>

namespace app {
class App;
}

namespace account {

// The service's origin: the one fixed when the app is built, unless a test
// build (OMBREL_ACCOUNT_FROM_ENV) finds another named in the environment's
// OMBREL_ACCOUNT_ORIGIN when the app starts (an https origin, or http on this
// computer's loopback names, as `address_of` keeps them; anything else is
// ignored), so that a test run can point the app at a stand-in service.
std::string hosted_origin();
// The service's host without its first label: the maker's domain.
std::string maker_domain();
// Tests replace the origin for the rest of the process, or give the built-in
// (and environment) choice back with none.
void set_hosted_origin(std::optional<std::string> origin);

// Yes while the service is none of the servers this app knows.
bool offer_hosted(const app::App& app);

// The origin of `address` when the account's list may hold it: any https
// origin, and http only on this computer's loopback names.
std::optional<std::string> address_of(std::string_view address);

// Whether the remembered account lists a server at exactly `origin`.
bool on_list(const app::App& app, std::string_view origin);

// A server added here, kept for the service's page to collect unless the
// account already lists it or it waits already (at most 50 wait; a name keeps
// its first 80 characters).
void remember(const app::App& app, std::string_view address, std::string_view name);

inline constexpr std::size_t kMaxWaiting = 50;
inline constexpr std::size_t kMaxName = 80;

}  // namespace account
