/*
 * Settles which origin counts as the hosted service, which addresses the account's list may hold,
 * and which servers added here wait in the preferences. A replacement given to set_hosted_origin
 * wins over the choice made once per process; hosted_origin is asked afresh by each function that
 * needs it, so a replacement takes effect at once. address_of is the common gate: the
 * environment's origin and each server to be remembered pass through it.
 */
#include "account/hosted.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/app.h"
#include "app/lookups.h"
#include "applog/applog.h"
#include "base/url.h"
#include "server/reach.h"

namespace account {

namespace {

// The first `count` characters of UTF-8 `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Steps over the lead byte, then over its continuation bytes (10xxxxxx), so the cut does not
    // split a character: for "étude" and a count of 1, i ends at 2.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

struct Hosted {
  std::mutex mutex;
  std::optional<std::string> replaced;
};

Hosted& hosted() {
  static Hosted h;
  return h;
}

// The built-in origin, or, in a test build, the environment's when it is one
// the account's list could hold; read once.
const std::string& chosen_at_start() {
  static const std::string origin = [] {
    const char* named = OMBREL_ACCOUNT_FROM_ENV ? std::getenv("OMBREL_ACCOUNT_ORIGIN") : nullptr;
    if (!named) return std::string(OMBREL_ACCOUNT_ORIGIN);
    auto kept = address_of(named);
    return kept && *kept == named ? *kept : std::string(OMBREL_ACCOUNT_ORIGIN);
  }();
  return origin;
}

}  // namespace

std::string hosted_origin() {
  {
    std::lock_guard lock(hosted().mutex);
    // Copied out under the lock, because set_hosted_origin may change the string from another
    // thread.
    if (hosted().replaced) return *hosted().replaced;
  }
  return chosen_at_start();
}

void set_hosted_origin(std::optional<std::string> origin) {
  std::lock_guard lock(hosted().mutex);
  hosted().replaced = std::move(origin);
}

std::string maker_domain() {
  const std::string origin = hosted_origin();
  std::string host = origin.substr(origin.find("://") + 3);
  return host.substr(host.find('.') + 1);
}

bool offer_hosted(const app::App& app) {
  auto held = app::known(app);
  return std::find(held.begin(), held.end(), hosted_origin()) == held.end();
}

std::optional<std::string> address_of(std::string_view address) {
  auto origin = server::origin_of(address);
  if (!origin) return std::nullopt;
  auto url = base::Url::parse(*origin);
  if (!url) return std::nullopt;
  if (url->scheme() == "https") return *origin;
  const std::string& host = url->hostname();
  if (url->scheme() == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]"))
    return *origin;
  return std::nullopt;
}

bool on_list(const app::App& app, std::string_view origin) {
  auto prefs = app.prefs().load();
  if (!prefs.account) return false;
  return std::any_of(prefs.account->ombrels.begin(), prefs.account->ombrels.end(),
                     [&](const Remembered& r) { return r.address == origin; });
}

void remember(const app::App& app, std::string_view address, std::string_view name) {
  if (address == hosted_origin()) return;
  auto origin = address_of(address);
  if (!origin) {
    app.log("account: " + applog::outside(address) +
            " is not https: the account's list cannot hold it");
    return;
  }
  auto has = [&](const std::vector<Remembered>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Remembered& r) { return r.address == *origin; });
  };
  app.prefs().edit([&](prefs::Prefs& p) {
    if ((p.account && has(p.account->ombrels)) || has(p.to_remember)) return;
    p.to_remember.push_back({first_chars(name, kMaxName), *origin});
    // The new entry is last, so when 50 already wait it is the one cut off and the earlier ones
    // stay.
    if (p.to_remember.size() > kMaxWaiting) p.to_remember.resize(kMaxWaiting);
  });
}

}  // namespace account
