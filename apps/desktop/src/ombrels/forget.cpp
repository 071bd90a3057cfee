/*
 * Works off the preferences' list of homes to clear. At the start each entry is either dealt with
 * at once or, while a helper still answers on its socket, handed to one detached thread that polls
 * until the helper is gone or the wait is over. Both ways end in the same step, which checks that
 * the home is the app's own before anything is deleted and drops the entry only after success or
 * when the home is not the app's.
 */
#include "ombrels/forget.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "applog/applog.h"
#include "base/utf8.h"
#include "helper/shipped.h"
#include "identity/homes.h"
#include "ombrels/socket.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;

// The path as the preferences write it, without a trailing separator.
std::string text_of(fs::path path) {
  path = path.lexically_normal();
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return base::utf8::sanitize(path.native());
}

void forget_later(app::Shared app, std::vector<prefs::Forget> waiting) {
  const auto start = app->clock().monotonic();
  while (!waiting.empty()) {
    const bool late = app->clock().monotonic() - start >= kForgetWait;
    // Each entry leaves this list after its one attempt, even a failed one, and once the wait is
    // over every remaining entry is tried although its helper may still answer. That is what ends
    // the thread.
    std::erase_if(waiting, [&](const prefs::Forget& entry) {
      if (!late && helper_answers(entry.home)) return false;
      forget_now(*app, entry);
      return true;
    });
    app->clock().sleep_for(kForgetPass);
  }
}

}  // namespace

bool is_home_here(const fs::path& ombrel_home, const prefs::Forget& entry) {
  const fs::path home(entry.home);
  if (!home.is_absolute()) return false;
  std::error_code ec;
  // The status of the link itself is read, not of its target, so a link cannot lead the deletion
  // to another folder.
  if (fs::is_symlink(fs::symlink_status(home, ec))) return false;
  const std::string given = text_of(home);
  if (!entry.whole && given == text_of(ombrel_home)) return true;
  // A server's home: the Ombrel home's name, "-" and an origin's slug, beside it.
  const auto parent = identity::home_for(ombrel_home, "x").parent_path();
  if (text_of(home.parent_path()) != text_of(parent)) return false;
  // An empty origin yields the part of the name that all server homes share.
  const std::string prefix = identity::home_for(ombrel_home, "").filename().native();
  const std::string name = home.filename().native();
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  const std::string tail = name.substr(prefix.size());
  // A tail that the slug function would still change cannot have come from it, so such a folder is
  // refused.
  return identity::slug(tail) == tail;
}

Keystore keystore_of(const app::App& app) {
  Keystore keystore;
  keystore.gatekeeper =
      app.programs() ? helper::gatekeeper_in(*app.programs()) : helper::gatekeeper();
  return keystore;
}

void forget_now(app::App& app, const prefs::Forget& entry) {
  auto drop = [&] {
    app.prefs().edit([&](prefs::Prefs& p) { std::erase(p.to_forget, entry); });
  };
  if (!is_home_here(app.home(), entry)) {
    // Only a home this app made is ever deleted, whatever the file says.
    app.log(fmt::format("ombrels: {} is not a home this app keeps: it is not cleared",
                        applog::outside(entry.home)));
    drop();
    return;
  }
  // On failure the entry stays in the preferences, which is what brings the home up again at the
  // next start.
  if (auto cleared = clear_home(entry.home, entry.whole, keystore_of(app)); !cleared) {
    app.problem(kNotCleared, "ombrels", cleared.error());
    return;
  }
  app.log(fmt::format("ombrels: cleared {}{}", applog::outside(entry.home),
                      entry.whole ? "" : " (its Ombrel's own files)"));
  drop();
}

void forget_waiting(const app::Shared& app) {
  std::vector<prefs::Forget> waiting;
  for (const auto& entry : app->prefs().load().to_forget) {
    // A home that is not this app's is dropped at once, its socket never tried.
    if (is_home_here(app->home(), entry) && helper_answers(entry.home))
      waiting.push_back(entry);
    else
      forget_now(*app, entry);
  }
  if (!waiting.empty()) std::thread(forget_later, app, std::move(waiting)).detach();
}

}  // namespace ombrels
