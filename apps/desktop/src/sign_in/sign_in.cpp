/*
 * Turns what the hosted service's page and the person say into stored preferences, screens and
 * held servers. `said` cleans and stores the reported account and may put up the question screen;
 * `tick_ombrels` takes the answer from that same screen, holds the chosen servers and queues a
 * door for each. `add_remembered` is the separate way for one server of the stored list, so it
 * depends on an earlier `said` having kept the account. The functions share no state of their own:
 * everything passes through the app's preferences and its current screen.
 */
#include "sign_in/sign_in.h"

#include <algorithm>

#include <fmt/format.h>

#include "account/hosted.h"
#include "account/text.h"
#include "app/lookups.h"
#include "app/main_view.h"
#include "app/moves.h"
#include "applog/applog.h"
#include "ombrels/hold.h"
#include "server/server_file.h"
#include "sign_in/doors.h"
#include "windows/main_window.h"

namespace sign_in {

namespace {

// application/x-www-form-urlencoded, as an HTML form writes a value.
std::string form_encode(std::string_view value) {
  std::string out;
  // Bytes are read as unsigned so that those above 127 give two hex digits: é is the bytes C3 A9
  // and becomes %C3%A9.
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The length is counted in bytes, but spaces and controls are looked for by code point, so a
// no-break space inside the address is refused as well.
bool usable_email(const std::string& email) {
  if (email.empty() || email.size() > kMaxEmail || email.find('@') == std::string::npos)
    return false;
  for (char32_t c : account::text::code_points(email))
    if (c <= 0x20 || account::text::is_control(c) || account::text::is_white(c)) return false;
  return true;
}

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

base::Result<std::string> sign_in_path(std::string_view with,
                                       const std::optional<std::string>& email) {
  if (with == "email") {
    // Trimming comes before the check, so spaces around a pasted address are forgiven while one
    // inside it is refused. A missing email becomes the empty text and is refused too.
    const std::string trimmed = account::text::trim(email.value_or(""));
    if (!usable_email(trimmed)) return base::fail("{}", kTypeEmail);
    return "/?sign_in=email&email=" + form_encode(trimmed);
  }
  // The match is exact, so "GitHub" is refused, and an email given with these ways is ignored.
  if (with == "github" || with == "google") return "/?sign_in=" + std::string(with);
  return base::fail("{}", kNoSuchWay);
}

void said(const app::Shared& app, std::string_view email_given,
          const std::vector<account::Remembered>& given) {
  // An overlong email is cut here rather than refused, unlike in `sign_in_path`.
  const std::string email = account::text::first_chars(account::text::trim(email_given), kMaxEmail);
  if (email.empty()) {
    // The stored account is looked at first, so repeated signed-out reports do not edit the
    // preferences each time.
    if (app->prefs().load().account) app->prefs().edit([](prefs::Prefs& p) { p.account.reset(); });
    return;
  }
  std::vector<account::Remembered> list;
  for (const auto& entry : given) {
    auto address = account::address_of(entry.address);
    if (!address) continue;
    std::string name =
        account::text::trim(account::text::first_chars(entry.name, account::kMaxName));
    if (name.empty()) continue;
    if (std::any_of(list.begin(), list.end(),
                    [&](const account::Remembered& r) { return r.address == *address; }))
      continue;
    list.push_back({std::move(name), std::move(*address)});
    if (list.size() == kMaxListed) break;
  }
  const std::string hosted = account::hosted_origin();
  // The service itself is not a server to hold, so its own origin is taken out of the list.
  std::erase_if(list, [&](const account::Remembered& r) { return r.address == hosted; });

  const account::Account account{email, list};
  auto prefs = app->prefs().load();
  const bool asked = prefs.ombrels_asked;
  // An unchanged report writes nothing.
  if (prefs.account != account) app->prefs().edit([&](prefs::Prefs& p) { p.account = account; });

  // Any other screen is left as it is, including the question screen itself, so a repeated report
  // cannot reset a question being answered. The account has been stored by then either way.
  if (asked || !std::holds_alternative<app::screen::Server>(app->screen())) return;
  const auto known = app::known(*app);
  std::vector<account::Remembered> not_held;
  for (const auto& r : list)
    if (!has(known, r.address)) not_held.push_back(r);
  if (not_held.empty()) {
    // Nothing is left to ask, so the question counts as answered and servers added to the account
    // later do not bring it up.
    app->prefs().edit([](prefs::Prefs& p) { p.ombrels_asked = true; });
    return;
  }
  app->log(fmt::format(
      "account: {} remembers {} Ombrel(s) this computer does not hold: asking which it works for",
      applog::outside(email), not_held.size()));
  std::vector<std::string> orgs;
  if (auto it = prefs.seen_orgs.find(hosted); it != prefs.seen_orgs.end())
    for (const auto& org : it->second) orgs.push_back(org.name);
  // `ombrels_asked` is not set here but in `tick_ombrels`, so a question left unanswered can come
  // again.
  app->set_screen(app::screen::YourOmbrels{email, std::move(not_held), std::move(orgs), {}});
  if (app->handle()) app::on_main(app, [app] { windows::show_screens(app); });
}

std::vector<account::Remembered> take_to_remember(const app::App& app) {
  auto waiting = app.prefs().load().to_remember;
  if (!waiting.empty()) app.prefs().edit([](prefs::Prefs& p) { p.to_remember.clear(); });
  return waiting;
}

base::Status add_remembered(const app::Shared& app, const std::string& address) {
  // With no account stored the list is empty, so every address is refused before anything is
  // fetched.
  const auto account = app->prefs().load().account.value_or(account::Account{});
  if (std::none_of(account.ombrels.begin(), account.ombrels.end(),
                   [&](const account::Remembered& r) { return r.address == address; }))
    return base::fail("{}", kNotListed);
  auto file = server::fetch(address);
  if (!file) return base::fail("{}", server::Reach::words(file.error(), address));
  // Holding it shows it in the main window: on the loop's thread.
  app::on_main(app, [app, address, file = std::move(*file)] {
    ombrels::add(app, address, file, std::nullopt);
  });
  return {};
}

void tick_ombrels(const app::Shared& app, const std::vector<std::string>& origins) {
  // `asking` points into this copy, which keeps its entries valid while the screen is replaced at
  // the end.
  const app::Screen shown = app->screen();
  const auto* asking = std::get_if<app::screen::YourOmbrels>(&shown);
  if (!asking) return;
  // Set before the fetches, so the answer counts even when servers fail or nothing is ticked.
  app->prefs().edit([](prefs::Prefs& p) { p.ombrels_asked = true; });
  std::vector<account::Remembered> failed;
  std::vector<std::string> reasons;
  // Walking the screen's own entries, not `origins`, ignores addresses that were never offered and
  // handles a repeated one once.
  for (const auto& entry : asking->ombrels) {
    if (!has(origins, entry.address)) continue;
    auto file = server::fetch(entry.address);
    if (!file) {
      failed.push_back(entry);
      reasons.push_back(server::Reach::words(file.error(), entry.address));
      continue;
    }
    app->log("account: " + applog::outside(entry.address) + " ticked on this computer");
    ombrels::hold(app, entry.address, *file);
    queue_door(app, entry.address);
  }
  // Also reached when nothing matched: no fetch was made, so nothing failed and the question
  // closes.
  if (failed.empty()) {
    app::after_overlay(app);
    return;
  }
  std::string error;
  for (const auto& r : reasons) error += (error.empty() ? "" : " ") + r;
  // Only the failed servers are offered again: of A, B and C with A and B ticked and only B
  // failing, the new screen lists B alone.
  app->set_screen(app::screen::YourOmbrels{asking->email, std::move(failed), asking->orgs,
                                           std::move(error)});
}

}  // namespace sign_in
