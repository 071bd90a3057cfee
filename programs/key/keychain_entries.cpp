/*
 * Carries out get, set and delete on generic passwords, found by the handle's service name and an
 * account. Each operation looks the item up first and acts on what it found. A missing item is an
 * ordinary outcome: get returns nullopt, set adds the item and delete succeeds. Other statuses
 * become error text through `status_text`.
 */
#include "key/keychain_entries.h"

#include "base/utf8.h"
#include "key/settings.h"

namespace key {

using namespace security;

// The ranges are compared byte by byte, so the locale plays no part and bytes of non-ASCII
// characters are refused.
bool is_entry_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string status_text(OSStatus status) {
  // Both statuses get the same explanation; the number tells them apart.
  if (status == kInteractionNotAllowed || status == kAuthFailed) {
    return fmt::format(
        "the keychain would ask first (OSStatus {}): the entry trusts another program", status);
  }
  return fmt::format("OSStatus {}", status);
}

base::Result<KeychainHandle> open_keychain(const std::optional<std::string>& file) {
  std::string service(settings::kServiceName);
  if (!file) {
    auto kc = Keychain::open_default();
    if (!kc) {
      return base::fail("the keychain {} would not open: {}", Keychain::default_path().string(),
                        status_text(kc.error()));
    }
    return KeychainHandle{std::move(service), std::move(*kc)};
  }
  // System calls read a path up to its first NUL, so the rest of such a name would be dropped
  // silently.
  if (file->find('\0') != std::string::npos) return base::fail("a keychain path has a NUL in it");
  auto kc = Keychain::open(*file);
  if (!kc) return base::fail("the keychain {} would not open: {}", *file, status_text(kc.error()));
  return KeychainHandle{std::move(service), std::move(*kc)};
}

std::optional<std::string> fallback_notice(const KeychainHandle& handle,
                                           const std::optional<std::string>& file) {
  // A file the caller named needs no notice, and an empty path means there is no file to report.
  if (file || handle.keychain.file().empty()) return std::nullopt;
  return fmt::format("no Secret Service answers, so the keys are kept in the file {}",
                     base::utf8::sanitize(handle.keychain.file().native()));
}

base::Result<std::optional<std::string>> keychain_get(const KeychainHandle& handle,
                                                      std::string_view account) {
  // The last argument asks for the data, which is read below; set and delete pass false because
  // they need only the item.
  auto found = handle.keychain.find_generic_password(handle.service, account, true);
  if (!found) {
    if (found.error() == kItemNotFound) return std::optional<std::string>();
    return base::fail(status_text(found.error()));
  }
  // The value travels to the helper inside JSON, which has to be UTF-8, so other bytes are an
  // error here.
  if (!base::utf8::valid(*found->data)) return base::fail("the entry is not text");
  return std::optional<std::string>(std::move(*found->data));
}

base::Status keychain_set(KeychainHandle& handle, std::string_view account,
                          std::string_view value) {
  auto found = handle.keychain.find_generic_password(handle.service, account, false);
  // Only "not found" may lead on to adding; after another error it is unknown whether the entry
  // exists.
  if (!found && found.error() != kItemNotFound) return base::fail(status_text(found.error()));
  if (!found) {
    OSStatus status = handle.keychain.add_generic_password(handle.service, account, value);
    // The lookup reported no such item, yet the add ran into one, so this gets its own message
    // instead of a bare status.
    if (status == kDuplicateItem) {
      return base::fail("the keychain has that entry already, made by another program");
    }
    if (status != kSuccess) {
      return base::fail("the keychain would not keep the entry: {}", status_text(status));
    }
    return {};
  }
  // An existing item keeps its place and has its data changed, rather than being deleted and added
  // again.
  if (OSStatus status = handle.keychain.modify_data(found->item, value); status != kSuccess) {
    return base::fail("the keychain would not change the entry: {}", status_text(status));
  }
  return {};
}

base::Status keychain_delete(KeychainHandle& handle, std::string_view account) {
  auto found = handle.keychain.find_generic_password(handle.service, account, false);
  if (!found) {
    if (found.error() == kItemNotFound) return {};
    return base::fail(status_text(found.error()));
  }
  if (OSStatus status = handle.keychain.delete_item(found->item); status != kSuccess) {
    return base::fail("the keychain would not remove the entry: {}", status_text(status));
  }
  return {};
}

}  // namespace key
