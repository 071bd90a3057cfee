#pragma once
// Keychain items in a file of their own, written whole under a lock, mode
// 0600, in a folder of mode 0700 when the keychain makes the folder. The
// items are not encrypted: the file's mode is all that keeps them.
//
// File format: one JSON object per line and item,
//   {"account":"…","creator":"<requirement>","data":"<base64>","service":"…"}
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/security/item_store.h"

namespace security {

class KeychainFile final : public ItemStore {
 public:
  // An absent file is an empty keychain, made on the first add.
  // kNoSuchKeychain when the path names no file that could be one,
  // kInvalidKeychain when the file is not a keychain.
  static std::expected<std::unique_ptr<KeychainFile>, OSStatus> open(std::filesystem::path file);

  // Hands every item of `file`, with its data, to `move` under the file's
  // lock, and removes the file when `move` succeeds. No file: nothing to move.
  static OSStatus drain(const std::filesystem::path& file,
                        const std::function<OSStatus(const std::vector<StoredItem>&)>& move);

  std::expected<StoredItem, OSStatus> find(std::string_view service, std::string_view account,
                                           bool with_data) const override;
  OSStatus add(const StoredItem& item) override;
  OSStatus modify(std::string_view service, std::string_view account, std::string_view data,
                  const MayChange& may) override;
  OSStatus remove(std::string_view service, std::string_view account,
                  const MayChange& may) override;

 private:
  explicit KeychainFile(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

}  // namespace security
