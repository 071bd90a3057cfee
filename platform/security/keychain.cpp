#include "platform/security/keychain.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "platform/security/code.h"
#include "platform/security/digest.h"

namespace security {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_interaction_allowed{true};

constexpr std::size_t kMaxKeychainBytes = 64u << 20;
constexpr std::chrono::milliseconds kLockWait{10000};

struct Record {
  std::string service, account, creator, data;
};

std::expected<std::vector<Record>, OSStatus> load(const fs::path& file) {
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return std::vector<Record>{};
  if (ec || st.type() != fs::file_type::regular) return std::unexpected(kNoSuchKeychain);
  auto text = base::read_file(file, kMaxKeychainBytes);
  if (!text) return std::unexpected(kIoError);
  std::vector<Record> out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    auto json = base::parse_json(line, "a keychain item");
    if (!json || !json->is_object()) return std::unexpected(kInvalidKeychain);
    Record r;
    std::string data64;
    for (auto [key, into] : {std::pair{"service", &r.service}, std::pair{"account", &r.account},
                             std::pair{"creator", &r.creator}, std::pair{"data", &data64}}) {
      auto it = json->find(key);
      if (it == json->end() || !it->is_string()) return std::unexpected(kInvalidKeychain);
      *into = it->get<std::string>();
    }
    if (!unbase64(data64, r.data)) return std::unexpected(kInvalidKeychain);
    out.push_back(std::move(r));
  }
  return out;
}

std::string serialize(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    nlohmann::json line = {{"account", r.account},
                           {"creator", r.creator},
                           {"data", base64(r.data)},
                           {"service", r.service}};
    out += base::compact(line);
    out += '\n';
  }
  return out;
}

// Makes the missing folders above `file`, each private to the user.
bool ensure_folder(const fs::path& file) {
  fs::path folder = file.parent_path();
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

auto find_record(std::vector<Record>& records, std::string_view service, std::string_view account) {
  return std::find_if(records.begin(), records.end(), [&](const Record& r) {
    return r.service == service && r.account == account;
  });
}

OSStatus refused() {
  return g_interaction_allowed ? kAuthFailed : kInteractionNotAllowed;
}

}  // namespace

void set_user_interaction_allowed(bool allowed) {
  g_interaction_allowed = allowed;
}

fs::path Keychain::default_path() {
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : "/";
    }
    data = fs::path(home) / ".local" / "share";
  }
  return data / "ombrel" / "keychains" / "login.keychain";
}

std::expected<Keychain, OSStatus> Keychain::open(const fs::path& file) {
  if (file.empty() || file.native().find('\0') != std::string::npos) {
    return std::unexpected(kNoSuchKeychain);
  }
  if (auto records = load(file); !records) return std::unexpected(records.error());
  auto self = Code::self();
  if (!self) return std::unexpected(self.error());
  auto signing = self->signing_information();
  auto requirement = self->designated_requirement();
  if (!signing) return std::unexpected(signing.error());
  if (!requirement) return std::unexpected(requirement.error());
  return Keychain(file, std::move(signing->info), std::move(*requirement));
}

std::expected<Keychain, OSStatus> Keychain::open_default() {
  return open(default_path());
}

namespace {

// Access by the calling program to an item made by `creator`.
bool trusted(const std::string& creator, const CodeInfo& caller) {
  auto requirement = Requirement::compile(creator);
  return requirement && requirement->satisfied_by(caller);
}

// One read-change-write of the keychain file under its lock. `change` edits
// the records and says whether to write them back.
OSStatus change_file(const fs::path& file,
                     const std::function<OSStatus(std::vector<Record>&, bool& write)>& change) {
  if (!ensure_folder(file)) return kIoError;
  auto lock = base::FileLock::acquire(file.string() + ".lock", kLockWait);
  if (!lock) return kIoError;
  auto records = load(file);
  if (!records) return records.error();
  bool write = false;
  if (OSStatus status = change(*records, write); status != kSuccess) return status;
  if (write && !base::write_whole(file, serialize(*records), 0600)) return kIoError;
  return kSuccess;
}

}  // namespace

std::expected<Keychain::Found, OSStatus> Keychain::find_generic_password(std::string_view service,
                                                                         std::string_view account,
                                                                         bool with_data) const {
  auto records = load(file_);
  if (!records) return std::unexpected(records.error());
  auto it = find_record(*records, service, account);
  if (it == records->end()) return std::unexpected(kItemNotFound);
  Found found{{it->service, it->account}, std::nullopt};
  if (with_data) {
    if (!trusted(it->creator, caller_)) return std::unexpected(refused());
    found.data = std::move(it->data);
  }
  return found;
}

OSStatus Keychain::add_generic_password(std::string_view service, std::string_view account,
                                        std::string_view data) {
  return change_file(file_, [&](std::vector<Record>& records, bool& write) {
    if (find_record(records, service, account) != records.end()) return kDuplicateItem;
    records.push_back(
        {std::string(service), std::string(account), caller_requirement_, std::string(data)});
    write = true;
    return kSuccess;
  });
}

OSStatus Keychain::modify_data(const Item& item, std::string_view data) {
  return change_file(file_, [&](std::vector<Record>& records, bool& write) {
    auto it = find_record(records, item.service, item.account);
    if (it == records.end()) return kInvalidItemRef;
    if (!trusted(it->creator, caller_)) return refused();
    it->data = std::string(data);
    write = true;
    return kSuccess;
  });
}

OSStatus Keychain::delete_item(const Item& item) {
  return change_file(file_, [&](std::vector<Record>& records, bool& write) {
    auto it = find_record(records, item.service, item.account);
    if (it == records.end()) return kInvalidItemRef;
    if (!trusted(it->creator, caller_)) return refused();
    records.erase(it);
    write = true;
    return kSuccess;
  });
}

}  // namespace security
