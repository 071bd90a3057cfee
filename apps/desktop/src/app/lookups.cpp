/*
 * Answers questions about a server by trying the chosen one first and then scanning the list of
 * others, returning copies so that callers hold no lock. Fetched app files enter that list through
 * read_file and take_file, where the other lookups find them. The folder count at the end reads
 * only the disk.
 */
#include "app/lookups.h"

#include "app/app.h"
#include "applog/applog.h"
#include "identity/homes.h"
#include "server/reach.h"

namespace app {

namespace fs = std::filesystem;

std::vector<std::string> known(const App& app) {
  // The chosen origin and the list are read one after the other, so a change of server in between
  // can leave one out or name it twice.
  std::vector<std::string> out;
  if (auto chosen = app.origin()) out.push_back(std::move(*chosen));
  app.others.with([&](const std::vector<Other>& others) {
    for (const auto& o : others) out.push_back(o.origin);
  });
  return out;
}

bool is_other(const App& app, std::string_view origin) {
  return app.others.with([&](const std::vector<Other>& others) {
    for (const auto& o : others)
      if (o.origin == origin) return true;
    return false;
  });
}

std::optional<helper::Keeper> keeper_for(const App& app, std::string_view origin) {
  // An empty optional equals no string, so with no chosen server every origin goes on to the list.
  if (app.origin() == origin) return app.keeper.get();
  return app.others.with([&](const std::vector<Other>& others) -> std::optional<helper::Keeper> {
    for (const auto& o : others)
      if (o.origin == origin) return o.keeper;
    return std::nullopt;
  });
}

std::optional<server::ServerFile> file_for(const App& app, std::string_view origin) {
  if (app.origin() == origin) return app.server_file.get();
  return app.others.with(
      [&](const std::vector<Other>& others) -> std::optional<server::ServerFile> {
        for (const auto& o : others)
          if (o.origin == origin) return o.file;
        return std::nullopt;
      });
}

std::vector<std::string> api_origins(const App& app) {
  std::vector<server::ServerFile> files;
  if (auto own = app.server_file.get()) files.push_back(std::move(*own));
  app.others.with([&](const std::vector<Other>& others) {
    for (const auto& o : others)
      if (o.file) files.push_back(*o.file);
  });
  std::vector<std::string> out;
  // Origins are worked out after the list is released. A file whose `api` gives no origin is
  // skipped, and two servers sharing one service yield it twice.
  for (const auto& f : files)
    if (auto origin = server::origin_of(f.api)) out.push_back(std::move(*origin));
  return out;
}

std::optional<prefs::Computer> computer_for(const App& app, std::string_view origin) {
  if (app.origin() == origin) return app.computer();
  if (auto keeper = keeper_for(app, origin)) {
    // The helper's own report wins over the file in its home. A held server's answer ends here,
    // even when it is none.
    if (auto reported = keeper->state().computer) return reported;
    return prefs::read_computer(keeper->home());
  }
  // Reached for a server that is saved in the preferences but has no keeper here.
  for (const auto& o : app.prefs().load().others)
    if (o.origin == origin) return prefs::read_computer(identity::home_for(app.home(), origin));
  return std::nullopt;
}

void take_file(App& app, std::string_view origin, const server::FileOrReach& file) {
  // A failed fetch leaves the earlier name and file in place.
  if (!file) {
    app.log(fmt::format("ombrels: {}: {}", applog::outside(origin),
                        applog::outside(file.error().debug())));
    return;
  }
  app.others.with([&](std::vector<Other>& others) {
    for (auto& o : others) {
      // If the server left the list during the fetch, nothing matches and the file is dropped.
      if (o.origin != origin) continue;
      o.name = file->name;
      o.file = *file;
      return;
    }
  });
}

void read_file(const std::shared_ptr<App>& app, std::string origin) {
  // The job shares ownership of the app, keeping it alive until the fetch ends.
  app->blocking(
      [app, origin = std::move(origin)] { take_file(*app, origin, server::fetch(origin)); });
}

namespace {

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);  // follows symbolic links
}

std::uint32_t folders_in(const fs::path& folder) {
  std::uint32_t count = 0;
  std::error_code ec;
  // A folder that cannot be opened counts as 0; an error midway ends the loop with the count so
  // far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_folder(*it)) ++count;
  return count;
}

}  // namespace

std::uint32_t card_folders(const fs::path& home) {
  std::uint32_t count = folders_in(home / "cards");
  std::error_code ec;
  // With 3 folders in `cards` and two in `worktrees` holding 2 and 1, the result is 3 + 2 + 1 = 6.
  for (fs::directory_iterator it(home / "worktrees", ec), end; !ec && it != end; it.increment(ec))
    if (is_folder(*it)) count += folders_in(it->path());
  return count;
}

}  // namespace app
