#pragma once
// Keychain items in the desktop's Secret Service (GNOME Keyring, KWallet),
// through libsecret: each item in the default collection, with its service,
// account and creator as attributes, so that `secret-tool` with the same
// service and account finds and clears it. The service keeps the items
// encrypted at rest under the person's login and locks them with the session.
//
// Nothing here asks the person: a locked collection or item, which would have
// to be unlocked by a prompt, fails with kInteractionNotAllowed.
#include <memory>

#include "platform/security/item_store.h"

namespace security {

class SecretServiceStore final : public ItemStore {
 public:
  // The session's Secret Service, or null when none answers.
  static std::unique_ptr<SecretServiceStore> connect();
  ~SecretServiceStore() override;

  std::expected<StoredItem, OSStatus> find(std::string_view service, std::string_view account,
                                           bool with_data) const override;
  OSStatus add(const StoredItem& item) override;
  OSStatus modify(std::string_view service, std::string_view account, std::string_view data,
                  const MayChange& may) override;
  OSStatus remove(std::string_view service, std::string_view account,
                  const MayChange& may) override;
  // Keeps `item` in place of every item of its service and account.
  OSStatus replace(const StoredItem& item);

 private:
  struct Connection;
  explicit SecretServiceStore(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace security
