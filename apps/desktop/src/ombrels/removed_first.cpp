/*
 * Reads a record naming a removed first server, checks it against the preferences and carries the
 * removal over. `removed_by_command` makes the decision for both entry points.
 * `take_command_removal` then only edits the preferences, while `follow_command_removal` runs the
 * full `remove`. Both delete the record, so that one removal is followed once.
 */
#include "ombrels/removed_first.h"

#include "applog/applog.h"
#include "base/file.h"
#include "ombrels/remove.h"
#include "prefs/home_files.h"
#include "server/reach.h"
#include "server/strict_json.h"

namespace ombrels {

std::optional<std::string> removed_web(std::string_view text) {
  auto value = server::strict::parse(text);
  if (!value) return std::nullopt;
  auto record = server::strict::Record::read(*value, {"web"}, true);
  if (!record) return std::nullopt;
  const auto* web = record->get("web");
  if (!web || web->kind != server::strict::Value::Kind::String) return std::nullopt;
  return web->text;
}

std::optional<std::pair<std::string, std::string>> removed_by_command(
    const std::filesystem::path& ombrel_home, const prefs::Prefs& prefs) {
  auto text = base::read_file(ombrel_home / kRemovedFirst, 1 << 20);
  if (!text) return std::nullopt;
  auto web = removed_web(*text);
  if (!web) return std::nullopt;
  auto origin = server::origin_of(*web);
  if (!origin) return std::nullopt;
  // A record that names any server but the chosen one is stale and ignored.
  if (prefs.first_beside || prefs.server != *origin) return std::nullopt;
  // The home still signed in to the removed server: the removal has not happened there.
  if (prefs::helper_web_origin(ombrel_home) == *origin) return std::nullopt;
  if (prefs.others.empty()) return std::nullopt;
  // The first listed server follows: with others B and C, B becomes the chosen one.
  return std::pair{*origin, prefs.others.front().origin};
}

void take_command_removal(const app::App& app) {
  auto removed = removed_by_command(app.home(), app.prefs().load());
  if (!removed) return;
  const auto& [origin, next] = *removed;
  app.log(fmt::format(
      "ombrels: `ombrel ombrels remove` took {} off this computer: {} is the app's first Ombrel "
      "from now on",
      applog::outside(origin), applog::outside(next)));
  // `false` because this is the Ombrel home, which may lose only its server's own files.
  app.prefs().edit([&](prefs::Prefs& p) { remove_from_prefs(p, origin, next, app.home(), false); });
  std::error_code ec;
  // The error is dropped because the edit has already set `first_beside`, and while that holds
  // `removed_by_command` ignores a file left behind.
  std::filesystem::remove(app.home() / kRemovedFirst, ec);
}

bool follow_command_removal(const app::Shared& app) {
  auto removed = removed_by_command(app->home(), app->prefs().load());
  if (!removed) return false;
  const auto& [origin, next] = *removed;
  // The preferences alone do not decide: the running app must also still be on the removed server.
  if (app->origin() != origin) return false;
  app->log(fmt::format("ombrels: `ombrel ombrels remove` took {} off this computer: moving to {}",
                       applog::outside(origin), applog::outside(next)));
  std::error_code ec;
  // Deleted first because a successful `remove` restarts the app. A refusal is therefore not tried
  // again from the same file.
  std::filesystem::remove(app->home() / kRemovedFirst, ec);
  if (auto done = remove(app, origin, next); !done) {
    app->log(fmt::format("ombrels: could not follow that removal: {}",
                         applog::outside(done.error())));
    return false;
  }
  return true;
}

}  // namespace ombrels
