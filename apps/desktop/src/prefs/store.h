#pragma once
// The only reader and writer of `prefs.json`. It keeps no copy: every
// question loads the file, every change is one load, one change and one save.
#include <filesystem>
#include <functional>

#include "prefs/prefs.h"

namespace prefs {

class Store {
 public:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // The record the file holds, or the default record when the file is
  // missing or unreadable. Never fails and reports nothing.
  Prefs load() const;
  // Writes the record as the whole file (through a temporary file renamed
  // over it). A failure leaves the old file as it was and is not reported.
  void save(const Prefs& prefs) const;
  // Loads, applies `change`, saves (even when nothing changed) and returns
  // the changed record. Edits of the same file from any thread, and from
  // other processes through the lock file "prefs.json.lock" beside it, take
  // turns, so none is lost.
  Prefs edit(const std::function<void(Prefs&)>& change) const;

  // The largest file read; a larger one reads as defaults.
  static constexpr std::size_t kMaxFile = 16 << 20;

 private:
  std::filesystem::path path_;
};

}  // namespace prefs
