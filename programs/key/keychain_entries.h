#pragma once
// The gatekeeper's keychain entries: generic passwords under one service name,
// the account being the entry's name (for the computer's key, the computer id).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/security/keychain.h"
#include "platform/security/status.h"

namespace key {

// An open keychain and the service name the gatekeeper's entries live under.
struct KeychainHandle {
  std::string service;
  security::Keychain keychain;
};

// 1 to 128 bytes, each an ASCII letter or digit, ".", "_" or "-".
bool is_entry_name(std::string_view name);

// The words for a Security status inside an error text.
std::string status_text(security::OSStatus status);

// The keychain in `file`, or the user's default keychain.
base::Result<KeychainHandle> open_keychain(const std::optional<std::string>& file);

// For a default keychain that is a file because no Secret Service answered,
// the line that says so; nothing otherwise.
std::optional<std::string> fallback_notice(const KeychainHandle& handle,
                                           const std::optional<std::string>& file);

// The entry's text, or nullopt when there is no such entry.
base::Result<std::optional<std::string>> keychain_get(const KeychainHandle& handle,
                                                      std::string_view account);
base::Status keychain_set(KeychainHandle& handle, std::string_view account, std::string_view value);
// An absent entry is not an error.
base::Status keychain_delete(KeychainHandle& handle, std::string_view account);

}  // namespace key
