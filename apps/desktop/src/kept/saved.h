#pragma once
// The layout file `ombrel.json` in the keeper folder and its one copy in
// memory: which place owns each kept shell, each view's stored layout, the
// drawer's state, cards' folders, shells left behind by their cards, the
// drawer's workspace and the computers it carries.
//
// The file is read once per run, at the first use; from then on the copy in
// memory is the truth. Every change goes through `with_saved` and is followed
// by `save` once that has returned. Saves are made one at a time (a lock in
// the process and a lock file beside the layout), so the newest copy always
// lands last, and the file is the person's alone. A layout file that exists
// but does not read is never written over: the first save of the run moves
// it aside to `ombrel.json.unread` (or `.unread-2`, … when an earlier run
// kept one). The first read removes the temporary files of saves that were
// cut short.
//
// What is saved reads back: a stored layout or workspace nested deeper than
// the reader takes is left out of the record (with a log line), and a record
// larger than the reader takes is not written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "server/strict_json.h"

namespace kept {

struct Drawer {
  bool open = false;
  bool full = false;
  friend bool operator==(const Drawer&, const Drawer&) = default;
};

// A shell left behind by its card.
struct Left {
  std::string card;
  std::optional<std::string> program;
  friend bool operator==(const Left&, const Left&) = default;
};

// A session's facts file `<id>.json`, written by the helper.
struct Record {
  std::string place;
  std::optional<std::string> folder;
};

struct Saved {
  std::unordered_map<std::uint32_t, std::string> owners;
  std::unordered_map<std::string, nlohmann::json> layouts;
  Drawer drawer;
  std::unordered_map<std::string, std::string> folders;
  std::unordered_map<std::uint32_t, Left> left;
  std::optional<nlohmann::json> workspace;
  std::vector<std::string> carried;
  friend bool operator==(const Saved&, const Saved&) = default;
};

// The largest layout file read.
inline constexpr std::size_t kMaxFile = 64u << 20;
// How deep a stored layout and the workspace may nest: the reader takes
// `strict::kMaxDepth` levels, the document's own object and the `layouts`
// object around a layout counted. Page layouts are trees of a few splits.
inline constexpr std::size_t kMostLayoutNesting = server::strict::kMaxDepth - 2;
inline constexpr std::size_t kMostWorkspaceNesting = server::strict::kMaxDepth - 1;

// How many arrays and objects deep `v` goes (0 for a plain value), found
// without recursion: a value a page handed over may nest far.
std::size_t nesting(const nlohmann::json& v);

// The record of a layout document, or why it is not one.
base::Result<Saved> read_saved(std::string_view text);
// The compact text of the record: the seven members in their order.
std::string write_saved(const Saved& saved);
base::Result<Record> read_record(std::string_view text);

std::filesystem::path saved_path(const app::App& app);

// Runs `f` on the record under its lock, reading the file first when this
// run has not read it yet. `f` must not call `with_saved` or `save`.
template <class F>
auto with_saved(const app::App& app, F&& f);

// Writes the copy in memory to the layout file; failures go to the app log.
// Nothing is written before the record was first read.
void save(const app::App& app);

// For tests: forgets the copy in memory, as a new run of the app would.
void forget_saved_for_tests();

namespace detail {
void with_saved_fn(const app::App& app, const std::function<void(Saved&)>& f);
}

template <class F>
auto with_saved(const app::App& app, F&& f) {
  using R = decltype(f(std::declval<Saved&>()));
  if constexpr (std::is_void_v<R>) {
    detail::with_saved_fn(app, [&](Saved& s) { f(s); });
  } else {
    std::optional<R> out;
    detail::with_saved_fn(app, [&](Saved& s) { out.emplace(f(s)); });
    return std::move(*out);
  }
}

}  // namespace kept
