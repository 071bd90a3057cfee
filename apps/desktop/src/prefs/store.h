#pragma once
// The only reader and writer of `prefs.json`. It keeps no copy: every
// question loads the file, every change is one load, one change and one save.
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

#include "prefs/prefs.h"

namespace prefs {

class Store {
 public:
  // Told where an unreadable file was moved: once per file moved, on the
  // thread whose load found it, after the store's lock is released.
  using Told = std::function<void(const std::filesystem::path& kept_as)>;
  // Told why a save failed (the first failure after the file was last
  // written), and that a save went through again; each after the lock is
  // released, on the saving thread.
  struct Saves {
    std::function<void(const std::string& why)> failed;
    std::function<void()> again;
  };

  explicit Store(std::filesystem::path path, Told told = {}, Saves saves = {})
      : path_(std::move(path)), told_(std::move(told)), saves_(std::move(saves)) {}
  const std::filesystem::path& path() const { return path_; }

  // The record the file holds, or the default record when the file is
  // missing or unreadable. Never fails. A file that is there but holds no
  // record (or is too large) is first moved aside to "prefs.json.unread"
  // (then ".unread-2", …, never over an earlier one), so no later save
  // replaces what the person had. The first load in a process also removes
  // the temporary files that saves cut short (a killed app) left beside it.
  Prefs load() const;
  // Writes the record as the whole file, readable by the person only
  // (through a temporary file renamed over it). A failure leaves the old
  // file as it was; the record is kept in this process instead, newer than
  // the file: loads read it, and every later save or edit tries to write it
  // again, so a change is not lost while the app runs.
  void save(const Prefs& prefs) const;
  // Loads, applies `change`, saves (even when nothing changed) and returns
  // the changed record. Edits of the same file from any thread, and from
  // other processes through the lock file "prefs.json.lock" beside it, take
  // turns, so none is lost.
  Prefs edit(const std::function<void(Prefs&)>& change) const;
  // Whether every change this process made is in the file.
  bool all_saved() const;

  // The largest file read; a larger one reads as defaults.
  static constexpr std::size_t kMaxFile = 16 << 20;

 private:
  void after_save(const base::Status& written) const;

  std::filesystem::path path_;
  Told told_;
  Saves saves_;
};

}  // namespace prefs
