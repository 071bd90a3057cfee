#include "platform/webkit/webkit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"

namespace platform::webkit {

namespace {

// Main-thread state: the folder, the contexts made and the set-up every
// context gets.
struct Contexts {
  std::optional<std::filesystem::path> folder;
  WebKitWebContext* default_context = nullptr;
  std::map<StoreId, WebKitWebContext*> named;
  std::vector<std::function<void(WebKitWebContext*)>> setup;
};

Contexts& contexts() {
  static auto* c = new Contexts();  // lives as long as the contexts it holds
  return *c;
}

// The engine's processes make their folders and files under the umask the
// app runs with; cookies and site storage say where the person signed in,
// so their folders are made the person's alone first (and narrowed when an
// earlier version made them wider), and so is the cookie file, whose mode
// the store's journal files take too. The engine's own caches and stores
// under them (as WebKitGTK names them) are made so too, and the site-security
// store is a private file like the cookie file.
void make_private(const std::filesystem::path& top, const std::filesystem::path& data,
                  const std::filesystem::path& cache) {
  for (const auto& folder :
       {top, data.parent_path(), data, cache.parent_path(), cache, cache / "WebKitCache",
        cache / "CacheStorage", data / "mediakeys", data / "storage"})
    (void)base::make_private_folder(folder);
  for (const auto& file : {data / "cookies.sqlite", cache / "hsts-storage.sqlite"}) {
    const int fd = base::open_private(file, 0);
    if (fd >= 0) ::close(fd);
  }
}

WebKitWebContext* make_context(const std::optional<std::filesystem::path>& data,
                               const std::optional<std::filesystem::path>& cache) {
  if (data && contexts().folder) make_private(*contexts().folder, *data, *cache);
  WebKitWebsiteDataManager* manager =
      data ? webkit_website_data_manager_new("base-data-directory", data->c_str(),
                                             "base-cache-directory", cache->c_str(), nullptr)
           : webkit_website_data_manager_new(nullptr);
  // Cookies are kept in the store's folder too, across runs.
  if (data) {
    std::filesystem::path cookies = *data / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  manager, nullptr));
  g_object_unref(manager);
  for (const auto& fn : contexts().setup) fn(context);
  return context;
}

}  // namespace

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

bool set_data_folder(std::filesystem::path folder) {
  auto& c = contexts();
  if (c.default_context || !c.named.empty()) return false;
  c.folder = std::move(folder);
  return true;
}

std::optional<std::filesystem::path> data_folder() { return contexts().folder; }

WebKitWebContext* context() {
  auto& c = contexts();
  if (!c.default_context) {
    if (c.folder)
      c.default_context = make_context(*c.folder / "default", *c.folder / "cache" / "default");
    else
      c.default_context = make_context(std::nullopt, std::nullopt);
  }
  return c.default_context;
}

std::string store_name(const StoreId& id) {
  std::string hex;
  for (std::uint8_t b : id) hex += fmt::format("{:02x}", b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::optional<StoreId> parse_store_name(std::string_view name) {
  if (name.size() != 36) return std::nullopt;
  StoreId id{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (name[i] == '-')) return std::nullopt;
    if (dash) continue;
    int v = g_ascii_xdigit_value(name[i]);
    if (v < 0) return std::nullopt;
    id[n / 2] = static_cast<std::uint8_t>(id[n / 2] << 4 | v);
    ++n;
  }
  return id;
}

WebKitWebContext* context_for(const StoreId& id) {
  auto& c = contexts();
  if (auto it = c.named.find(id); it != c.named.end()) return it->second;
  if (!c.folder) return nullptr;
  std::string name = store_name(id);
  WebKitWebContext* made = make_context(*c.folder / "stores" / name, *c.folder / "cache" / name);
  c.named.emplace(id, made);
  return made;
}

bool store_open(const StoreId& id) { return contexts().named.contains(id); }

std::vector<StoreId> stores_on_disk() {
  std::vector<StoreId> out;
  auto& c = contexts();
  if (!c.folder) return out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*c.folder / "stores", ec))
    if (auto id = parse_store_name(entry.path().filename().string()); id && entry.is_directory(ec))
      out.push_back(*id);
  std::sort(out.begin(), out.end());
  return out;
}

bool remove_store(const StoreId& id) {
  auto& c = contexts();
  if (!c.folder || store_open(id)) return false;
  std::error_code ec;
  std::string name = store_name(id);
  std::filesystem::remove_all(*c.folder / "stores" / name, ec);
  if (ec) return false;
  std::filesystem::remove_all(*c.folder / "cache" / name, ec);
  return !ec;
}

void each_context(std::function<void(WebKitWebContext*)> fn) {
  auto& c = contexts();
  if (c.default_context) fn(c.default_context);
  for (const auto& [id, context] : c.named) fn(context);
  c.setup.push_back(std::move(fn));
}

void turn_main_loop(std::chrono::milliseconds slice) {
  bool fired = false;
  guint timer = g_timeout_add(static_cast<guint>(slice.count()), [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &fired);
  // One blocking iteration handles either a real event or the timer.
  g_main_context_iteration(nullptr, TRUE);
  if (!fired) g_source_remove(timer);
}

void on_main_thread(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
    (*static_cast<std::function<void()>*>(p))();
    return G_SOURCE_REMOVE;
  }, boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

std::string json_of(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return "";
  char* json = jsc_value_to_json(value, 0);
  std::string out = json ? json : "";
  g_free(json);
  return out;
}

}  // namespace platform::webkit
