/*
 * Keeps a keychain as lines of JSON that are read whole and written back whole. A lookup loads the
 * file afresh without the lock, while add, modify and remove share one routine that takes the
 * lock, loads, lets a callback edit the records, and rewrites the file if the callback asked for
 * it. No records are cached between calls, so the file and the lock file beside it are the state
 * that processes share.
 */
#include "platform/security/keychain_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/file.h"
#include "base/json.h"
#include "platform/security/digest.h"

namespace security {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxKeychainBytes = 64u << 20;
constexpr std::chrono::milliseconds kLockWait{10000};

using Records = std::vector<StoredItem>;

// Gives either every record or an error: one bad line fails the whole load, so a later rewrite
// cannot silently drop an item that did not parse.
std::expected<Records, OSStatus> load(const fs::path& file) {
  std::error_code ec;
  auto st = fs::status(file, ec);
  // Tested before ec, because a missing path can set ec as well. The status follows links, so a
  // dangling link also reads as an empty keychain.
  if (st.type() == fs::file_type::not_found) return Records{};
  if (ec || st.type() != fs::file_type::regular) return std::unexpected(kNoSuchKeychain);
  auto text = base::read_file(file, kMaxKeychainBytes);
  if (!text) return std::unexpected(kIoError);
  Records out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack its newline. Without this test npos + 1 would wrap to 0, rest would
    // stay as it was and the loop would never end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    auto json = base::parse_json(line, "a keychain item");
    if (!json || !json->is_object()) return std::unexpected(kInvalidKeychain);
    StoredItem r;
    std::string data64;
    for (auto [key, into] : {std::pair{"service", &r.service}, std::pair{"account", &r.account},
                             std::pair{"creator", &r.creator}, std::pair{"data", &data64}}) {
      auto it = json->find(key);
      if (it == json->end() || !it->is_string()) return std::unexpected(kInvalidKeychain);
      *into = it->get<std::string>();
    }
    std::string data;
    if (!unbase64(data64, data)) return std::unexpected(kInvalidKeychain);
    r.data = std::move(data);
    out.push_back(std::move(r));
  }
  return out;
}

// An empty list gives empty text, which load reads back as an empty keychain, so removing the last
// item leaves an empty file. Base64 lets data of any bytes sit inside a JSON string.
std::string serialize(const Records& records) {
  std::string out;
  for (const StoredItem& r : records) {
    nlohmann::json line = {{"account", r.account},
                           {"creator", r.creator},
                           {"data", base64(r.data.value_or(""))},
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
  // Walks up to the first folder that exists; the missing ones are then made from the top down.
  // For /home/u/a/b/k with only /home/u present, it collects /home/u/a/b and /home/u/a, and they
  // are created in reverse.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A file of its own, so the lock can be held before the keychain exists and while drain deletes
// it.
fs::path lock_path(const fs::path& file) {
  return file.string() + ".lock";
}

auto find_record(Records& records, std::string_view service, std::string_view account) {
  return std::find_if(records.begin(), records.end(), [&](const StoredItem& r) {
    return r.service == service && r.account == account;
  });
}

// One read-change-write of the keychain file under its lock. `change` edits
// the records and says whether to write them back.
OSStatus change_file(const fs::path& file,
                     const std::function<OSStatus(Records&, bool& write)>& change) {
  if (!ensure_folder(file)) return kIoError;
  auto lock = base::FileLock::acquire(lock_path(file), kLockWait);
  if (!lock) return kIoError;
  // Read only once the lock is held, so the change builds on the last writer's result.
  auto records = load(file);
  if (!records) return records.error();
  bool write = false;
  if (OSStatus status = change(*records, write); status != kSuccess) return status;
  if (write && !base::write_whole(file, serialize(*records), 0600)) return kIoError;
  return kSuccess;
}

// Whether the folder of `file` holds a name a write of it may have left.
bool may_have_temporaries(const fs::path& file) {
  const std::string head = "." + file.filename().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(head)) return true;
  }
  return false;
}

// A write cut short (a killed process, a full disk) leaves its temporary file
// behind: a whole copy of the items, which outlives any item removed since.
// Taken away under the lock every writer holds, so no write in progress loses
// its file.
OSStatus remove_stale_copies(const fs::path& file) {
  // Looking first without the lock spares an open with no leftovers any wait. A match may belong
  // to a live write, which then finishes before the lock is granted here.
  if (!may_have_temporaries(file)) return kSuccess;
  auto lock = base::FileLock::acquire(lock_path(file), kLockWait);
  if (!lock) return kIoError;
  base::remove_temporaries(file);
  return kSuccess;
}

}  // namespace

std::expected<std::unique_ptr<KeychainFile>, OSStatus> KeychainFile::open(fs::path file) {
  // A NUL inside the path would cut it short in system calls and name a different file.
  if (file.empty() || file.native().find('\0') != std::string::npos) {
    return std::unexpected(kNoSuchKeychain);
  }
  if (OSStatus status = remove_stale_copies(file); status != kSuccess) {
    return std::unexpected(status);
  }
  if (auto records = load(file); !records) return std::unexpected(records.error());
  return std::unique_ptr<KeychainFile>(new KeychainFile(std::move(file)));
}

OSStatus KeychainFile::drain(const fs::path& file,
                             const std::function<OSStatus(const Records&)>& move) {
  std::error_code ec;
  // Looks at the name itself rather than a link's target, so a dangling link still counts and goes
  // through the removal below.
  if (!fs::exists(fs::symlink_status(file, ec))) return kSuccess;
  auto lock = base::FileLock::acquire(lock_path(file), kLockWait);
  if (!lock) return kIoError;
  // Moved meanwhile by another process.
  if (!fs::exists(fs::symlink_status(file, ec))) return kSuccess;
  auto records = load(file);
  if (!records) return records.error();
  // The file goes only after the move succeeded. If the move or the removal fails, a later drain
  // hands over the same items again, so the callback must cope with items it has already taken.
  if (OSStatus status = move(*records); status != kSuccess) return status;
  if (!fs::remove(file, ec) && ec) return kIoError;
  base::remove_temporaries(file);
  // Whoever waits for the lock finds no file behind it, and stops there.
  fs::remove(lock_path(file), ec);
  return kSuccess;
}

std::expected<StoredItem, OSStatus> KeychainFile::find(std::string_view service,
                                                       std::string_view account,
                                                       bool with_data) const {
  auto records = load(file_);
  if (!records) return std::unexpected(records.error());
  auto it = find_record(*records, service, account);
  if (it == records->end()) return std::unexpected(kItemNotFound);
  StoredItem found = std::move(*it);
  if (!with_data) found.data.reset();
  return found;
}

OSStatus KeychainFile::add(const StoredItem& item) {
  return change_file(file_, [&](Records& records, bool& write) {
    if (find_record(records, item.service, item.account) != records.end()) return kDuplicateItem;
    records.push_back(item);
    write = true;
    return kSuccess;
  });
}

OSStatus KeychainFile::modify(std::string_view service, std::string_view account,
                              std::string_view data, const MayChange& may) {
  return change_file(file_, [&](Records& records, bool& write) {
    auto it = find_record(records, service, account);
    if (it == records.end()) return kInvalidItemRef;
    // Judged on the creator just read under the lock and before any edit; a refusal leaves the
    // file untouched.
    if (OSStatus status = may(it->creator); status != kSuccess) return status;
    it->data = std::string(data);
    write = true;
    return kSuccess;
  });
}

// Works as modify does, asking may before the erase; a missing item is kInvalidItemRef here, where
// find gives kItemNotFound.
OSStatus KeychainFile::remove(std::string_view service, std::string_view account,
                              const MayChange& may) {
  return change_file(file_, [&](Records& records, bool& write) {
    auto it = find_record(records, service, account);
    if (it == records.end()) return kInvalidItemRef;
    if (OSStatus status = may(it->creator); status != kSuccess) return status;
    records.erase(it);
    write = true;
    return kSuccess;
  });
}

}  // namespace security
