#pragma once
// Where keychain items are kept: a keychain file, or the desktop's Secret
// Service. A store keeps each item with its creator, the designated
// requirement of the program that made it; who may read or change an item is
// decided above it (keychain.h), and the store asks that question itself
// only where the answer must hold for the change it makes.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/security/status.h"

namespace security {

struct StoredItem {
  std::string service;
  std::string account;
  std::string creator;
  std::optional<std::string> data;  // when asked for
};

// kSuccess when the caller may change an item made by `creator`, else the
// status to fail with.
using MayChange = std::function<OSStatus(const std::string& creator)>;

class ItemStore {
 public:
  virtual ~ItemStore() = default;
  // kItemNotFound when there is no such item.
  virtual std::expected<StoredItem, OSStatus> find(std::string_view service,
                                                   std::string_view account,
                                                   bool with_data) const = 0;
  // kDuplicateItem when the service and account have an item already.
  virtual OSStatus add(const StoredItem& item) = 0;
  // kInvalidItemRef when the item is gone.
  virtual OSStatus modify(std::string_view service, std::string_view account, std::string_view data,
                          const MayChange& may) = 0;
  virtual OSStatus remove(std::string_view service, std::string_view account,
                          const MayChange& may) = 0;
};

}  // namespace security
