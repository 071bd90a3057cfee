#pragma once
// Keychain items: generic passwords (service, account, data). The user's
// default keychain is the desktop's Secret Service (secret_service.h); a
// keychain file (keychain_file.h) is used where one is named, and in place of
// the default where no Secret Service answers. Each item remembers the
// program that made it, by that program's designated requirement (see
// code.h); a program that does not satisfy it may find the item but not read,
// change or delete it.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/security/item_store.h"
#include "platform/security/requirement.h"
#include "platform/security/status.h"

namespace security {

// Whether a keychain call may ask the person. There is no one to ask here: with
// interaction allowed a refused access fails with kAuthFailed, without it with
// kInteractionNotAllowed. Process-wide; allowed until turned off.
void set_user_interaction_allowed(bool allowed);

class Keychain {
 public:
  // The keychain stored in `file` (an absent file is an empty keychain, made on
  // the first add). kNoSuchKeychain when the path names no file that could be
  // one, kInvalidKeychain when the file is not a keychain.
  static std::expected<Keychain, OSStatus> open(const std::filesystem::path& file);
  // The user's default keychain: the Secret Service when one answers, into
  // which the items of a keychain file at `default_path()` move first (the
  // file then goes); otherwise the keychain file at `default_path()`.
  static std::expected<Keychain, OSStatus> open_default();
  // $XDG_DATA_HOME/ombrel/keychains/login.keychain, with ~/.local/share in
  // place of an unset or relative XDG_DATA_HOME.
  static std::filesystem::path default_path();

  struct Item {
    std::string service;
    std::string account;
  };
  struct Found {
    Item item;
    std::optional<std::string> data;  // when asked for
  };

  // kItemNotFound when there is no such item.
  std::expected<Found, OSStatus> find_generic_password(std::string_view service,
                                                       std::string_view account,
                                                       bool with_data) const;
  // kDuplicateItem when the item exists already.
  OSStatus add_generic_password(std::string_view service, std::string_view account,
                                std::string_view data);
  OSStatus modify_data(const Item& item, std::string_view data);
  OSStatus delete_item(const Item& item);

  // The keychain file the items are kept in; empty for the Secret Service.
  const std::filesystem::path& file() const { return file_; }

 private:
  Keychain(std::unique_ptr<ItemStore> store, std::filesystem::path file, CodeInfo caller,
           std::string caller_requirement)
      : store_(std::move(store)),
        file_(std::move(file)),
        caller_(std::move(caller)),
        caller_requirement_(std::move(caller_requirement)) {}
  static std::expected<Keychain, OSStatus> over(std::unique_ptr<ItemStore> store,
                                                std::filesystem::path file);

  std::unique_ptr<ItemStore> store_;
  std::filesystem::path file_;
  CodeInfo caller_;                 // this program's code
  std::string caller_requirement_;  // recorded as the creator of new items
};

}  // namespace security
