#include "windows/downloads.h"

#include <gio/gio.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/url.h"
#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "server/reach.h"
#include "windows/rules.h"

namespace windows {

namespace {

namespace fs = std::filesystem;

struct Saving {
  fs::path destination;
  std::string origin;  // the origin of the page that made the blob
};
struct Saved {
  fs::path path;
  std::string origin;
};

// Downloads under way, by URL; the same URL may be saved twice at once, so
// each URL holds its downloads in the order they were asked for.
struct Tables {
  std::mutex saving_mutex;
  std::map<std::string, std::deque<Saving>> saving;
  std::mutex saved_mutex;
  std::vector<Saved> saved;  // a saved file's id is its place here, from 1
};
Tables& tables() {
  static Tables t;
  return t;
}

// The origin of the page that made a blob URL ("blob:https://a.example/…").
std::string blob_origin(const base::Url& url) {
  auto inner = base::Url::parse(url.pathname());
  return inner ? inner->origin() : "null";
}

// The person's download folder: the XDG one, else ~/Downloads (never the
// folder the app was started from); made when it is missing.
base::Result<fs::path> download_folder() {
  fs::path folder;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir == '/') {
    folder = dir;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') home = g_get_home_dir();
    if (!home || *home != '/') return base::fail("there is no home folder for Downloads");
    folder = fs::path(home) / "Downloads";
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::fail("{} could not be made: {}", folder.string(), ec.message());
  return folder;
}

// The name of `proposed` in `folder`, a plain name when its last part names
// no file, numbered past the files there and the downloads still under way.
fs::path free_destination(const fs::path& folder, const fs::path& proposed) {
  std::string name = proposed.filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  const fs::path destination = folder / name;
  std::lock_guard lock(tables().saving_mutex);
  auto taken = [&](const fs::path& p) {
    for (const auto& [url, list] : tables().saving)
      for (const auto& s : list)
        if (s.destination == p) return true;
    return false;
  };
  const std::size_t dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  fs::path out = destination;
  std::error_code ec;
  for (unsigned n = 1; taken(out) || fs::exists(fs::symlink_status(out, ec)); ++n)
    out = folder / fmt::format("{} ({}){}", stem, n, ext);
  return out;
}

// Asks the file manager to show `file` selected in its folder.
bool file_manager_shows(const fs::path& file) {
  // Without a session bus there is no file manager to ask (and none is
  // started for the asking).
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return false;
  }
  const char* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool download_requested(const app::Shared& app, const std::string& url, std::string& destination) {
  auto parsed = base::Url::parse(url);
  std::string origin = parsed ? (parsed->scheme() == "blob" ? blob_origin(*parsed) : parsed->origin())
                              : "null";
  bool allowed = false;
  if (parsed && parsed->scheme() == "blob")
    for (const auto& known : known_origins(*app))
      if (auto inner = base::Url::parse(parsed->pathname());
          inner && server::same_origin(*inner, known))
        allowed = true;
  if (!allowed) {
    app->log("download: refused one from " + applog::outside(origin));
    return false;
  }
  auto folder = download_folder();
  if (!folder) {
    app->log("download: refused one, as the download folder is not there: " + folder.error());
    return false;
  }
  fs::path chosen = free_destination(*folder, destination);
  destination = chosen.string();
  app->log("download: saving " + applog::outside(chosen.filename().string()) + " to Downloads");
  std::lock_guard lock(tables().saving_mutex);
  tables().saving[url].push_back({chosen, origin});
  return true;
}

nlohmann::json download_finished(const app::Shared& app, const std::string& label,
                                 const std::string& url, bool ok) {
  std::optional<Saving> entry;
  {
    std::lock_guard lock(tables().saving_mutex);
    if (auto it = tables().saving.find(url); it != tables().saving.end()) {
      entry = it->second.front();
      it->second.pop_front();
      if (it->second.empty()) tables().saving.erase(it);
    }
  }
  std::string name = entry ? entry->destination.filename().string() : "";
  app->log(fmt::format("download: {} {}", ok ? "saved" : "failed", applog::outside(name)));
  // Keys in the order id, name, saved.
  nlohmann::json payload = {{"id", nullptr}, {"name", name}, {"saved", ok}};
  if (entry && ok) {
    std::lock_guard lock(tables().saved_mutex);
    tables().saved.push_back({entry->destination, entry->origin});
    payload["id"] = tables().saved.size();
  }
  app->emit_to(label, "ombrel:downloaded", payload);
  return payload;
}

base::Status reveal_download(const app::Shared&, const std::string& origin, std::uint64_t id,
                             bool by_click) {
  std::optional<Saved> saved;
  {
    std::lock_guard lock(tables().saved_mutex);
    if (id > 0 && id <= tables().saved.size()) saved = tables().saved[id - 1];
  }
  // Another origin's file is not this page's to see, nor to learn of.
  if (!saved || saved->origin != origin) return base::fail("{}", kNoSuchFile);
  if (!by_click) return base::fail("{}", kRevealNotClicked);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(saved->path, ec)) || ec)
    return base::fail("{}", kGoneFromDownloads);
  if (file_manager_shows(saved->path)) return {};
  return show_in_folder(saved->path);
}

base::Status show_in_folder(const fs::path& file) {
  return framework::plugins::Opener(opener_program()).open(file.parent_path().string());
}

}  // namespace windows
