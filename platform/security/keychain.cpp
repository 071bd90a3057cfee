/*
 * Puts an access rule on top of an ItemStore: an item keeps its creator's designated requirement,
 * and the running program may use the item if its own code satisfies that. open_default picks the
 * Secret Service or the keychain file, and `over` reads the program's identity once, so caller_
 * and caller_requirement_ serve the later calls. Reads of data check the creator here, while
 * changes hand the check to the store as a callback.
 */
#include "platform/security/keychain.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/security/code.h"
#include "platform/security/keychain_file.h"
#include "platform/security/secret_service.h"

namespace security {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_interaction_allowed{true};

// The flag changes only which error a denied caller gets; it does not grant access.
OSStatus refused() {
  return g_interaction_allowed ? kAuthFailed : kInteractionNotAllowed;
}

// Access by the calling program to an item made by `creator`.
bool trusted(const std::string& creator, const CodeInfo& caller) {
  // A creator text that does not compile counts as no match, so access is denied.
  auto requirement = Requirement::compile(creator);
  return requirement && requirement->satisfied_by(caller);
}

}  // namespace

void set_user_interaction_allowed(bool allowed) {
  g_interaction_allowed = allowed;
}

fs::path Keychain::default_path() {
  fs::path data;
  // A relative or empty XDG_DATA_HOME is passed over. With /data the result is
  // /data/ombrel/keychains/login.keychain.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // pw_dir points into storage that getpwuid may reuse, so it is copied into `data` straight
      // away.
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : "/";
    }
    data = fs::path(home) / ".local" / "share";
  }
  return data / "ombrel" / "keychains" / "login.keychain";
}

std::expected<Keychain, OSStatus> Keychain::over(std::unique_ptr<ItemStore> store, fs::path file) {
  auto self = Code::self();
  if (!self) return std::unexpected(self.error());
  auto signing = self->signing_information();
  auto requirement = self->designated_requirement();
  if (!signing) return std::unexpected(signing.error());
  if (!requirement) return std::unexpected(requirement.error());
  return Keychain(std::move(store), std::move(file), std::move(signing->info),
                  std::move(*requirement));
}

std::expected<Keychain, OSStatus> Keychain::open(const fs::path& file) {
  auto store = KeychainFile::open(file);
  if (!store) return std::unexpected(store.error());
  return over(std::move(*store), file);
}

std::expected<Keychain, OSStatus> Keychain::open_default() {
  auto service = SecretServiceStore::connect();
  if (!service) return open(default_path());
  // The file's items were kept there while no Secret Service answered, so
  // they are newer than any the service holds for the same entry. The file
  // stays until every one of them has moved.
  OSStatus moved = KeychainFile::drain(default_path(), [&](const std::vector<StoredItem>& items) {
    // The first failure ends the move, and open_default then returns that status instead of
    // opening either store.
    for (const StoredItem& item : items) {
      if (OSStatus status = service->replace(item); status != kSuccess) return status;
    }
    return kSuccess;
  });
  if (moved != kSuccess) return std::unexpected(moved);
  return over(std::move(service), {});
}

std::expected<Keychain::Found, OSStatus> Keychain::find_generic_password(std::string_view service,
                                                                         std::string_view account,
                                                                         bool with_data) const {
  auto found = store_->find(service, account, with_data);
  if (!found) return std::unexpected(found.error());
  // Without data the creator is not checked, so a plain lookup succeeds for any caller. A missing
  // item has already returned its own status by now.
  if (with_data && !trusted(found->creator, caller_)) return std::unexpected(refused());
  return Found{{std::move(found->service), std::move(found->account)}, std::move(found->data)};
}

OSStatus Keychain::add_generic_password(std::string_view service, std::string_view account,
                                        std::string_view data) {
  // Storing the caller's requirement lets this program read the item back. For unsigned code that
  // is the cdhash form, which a rebuilt program no longer satisfies.
  return store_->add(
      {std::string(service), std::string(account), caller_requirement_, std::string(data)});
}

OSStatus Keychain::modify_data(const Item& item, std::string_view data) {
  // The check goes along with the change, so there is no separate lookup here whose answer could
  // go stale in between.
  return store_->modify(item.service, item.account, data, [&](const std::string& creator) {
    return trusted(creator, caller_) ? kSuccess : refused();
  });
}

OSStatus Keychain::delete_item(const Item& item) {
  return store_->remove(item.service, item.account, [&](const std::string& creator) {
    return trusted(creator, caller_) ? kSuccess : refused();
  });
}

}  // namespace security
