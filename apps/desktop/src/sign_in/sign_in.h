#pragma once
// Signing in through the hosted account service: the service paths of each
// way to sign in, the account and its servers as the service's page reports
// them (with the question which of them this computer should hold), the
// servers added here that the page collects, and holding the servers the
// person ticks or picks from the account's list.
//
// The sign_in module also owns the door windows that sign each new server in
// (sign_in/doors.h) and the page commands (sign_in/commands.h).
// Tier: service — uses only other services, the record and foundation modules.
#include <string>
#include <string_view>
#include <vector>
#include <optional>

#include "app/app.h"
#include "base/result.h"
#include "prefs/prefs.h"

namespace sign_in {

inline constexpr std::size_t kMaxEmail = 254;  // bytes for a sign-in, characters when kept
inline constexpr std::size_t kMaxListed = 50;

inline constexpr const char* kTypeEmail = "Type the email of your Ombrel account.";
inline constexpr const char* kNoSuchWay = "That is not a way to sign in.";
inline constexpr const char* kNotListed = "That is not one of your account's Ombrels.";

// The path inside the hosted service that signs in `with` "email" (and the
// email), "github" or "google"; the refusal text otherwise.
base::Result<std::string> sign_in_path(std::string_view with, const std::optional<std::string>& email);

// The service's page says who is signed in and which servers the account
// has: the account is kept (an empty email forgets it), and once, while the
// main window shows a server, the person is asked which of the servers this
// computer does not hold it should.
void said(const app::Shared& app, std::string_view email,
          const std::vector<account::Remembered>& list);

// The servers added here that the service has not taken yet; the list is
// emptied.
std::vector<account::Remembered> take_to_remember(const app::App& app);

// Holds one server of the remembered account's list, at `address` exactly
// as the list gives it. Blocking: it fetches the server's app file.
base::Status add_remembered(const app::Shared& app, const std::string& address);

// The person's answer on the question screen: each ticked server there is
// fetched, held and given a door to sign itself in; the ones that cannot be
// reached stay on the screen with the reasons. Blocking.
void tick_ombrels(const app::Shared& app, const std::vector<std::string>& origins);

}  // namespace sign_in
