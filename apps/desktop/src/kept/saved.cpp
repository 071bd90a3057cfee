/*
 * Keeps the record of kept terminals in memory and moves it to and from its JSON file. The first
 * with_saved clears old temporary files, then reads the file through read_saved; later calls go
 * straight to the copy in memory. save takes a copy under the memory lock, turns it into text with
 * write_saved and writes it under the lock file. A file that was there but could not be read is
 * remembered as unread, and save moves it aside before writing.
 */
#include "kept/saved.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/file.h"
#include "base/json.h"
#include "keeper/dir.h"
#include "kept/folder.h"
#include "server/strict_json.h"

namespace kept {

namespace strict = server::strict;
using nlohmann::json;

namespace {

// The mutex guards both other members. An empty saved means the file has not been read in this
// run, which is different from a record that was read and is empty.
struct Memory {
  std::mutex mu;
  std::optional<Saved> saved;
  bool unread = false;  // the file was there but did not read
};
Memory& memory() {
  static Memory m;
  return m;
}
// Held across a whole save, so saves land one at a time.
std::mutex& save_mu() {
  // save takes this before the memory lock. with_saved does not take it, so the record can still
  // be changed while a save is writing.
  static std::mutex m;
  return m;
}

}  // namespace

// Walks the value with its own stack of nodes and depths. For {"a":[1]} the object is met at depth
// 0 and gives 1, the array at depth 1 gives 2, and the plain 1 is skipped, so the result is 2.
std::size_t nesting(const json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [at, depth] = todo.back();
    todo.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& item : *at) todo.emplace_back(&item, depth + 1);
  }
  return deepest;
}

namespace {

// Takes out of the record the stored layouts and the workspace that the
// reader would refuse, and says which.
std::vector<std::string> drop_unreadable(Saved& s) {
  std::vector<std::string> dropped;
  for (auto it = s.layouts.begin(); it != s.layouts.end();) {
    // The limit itself still passes; only deeper layouts go. One that stayed would make the whole
    // file unreadable in the next run, not just itself.
    if (nesting(it->second) > kMostLayoutNesting) {
      dropped.push_back("the layout of " + applog::outside(it->first));
      it = s.layouts.erase(it);
    } else {
      ++it;
    }
  }
  if (s.workspace && nesting(*s.workspace) > kMostWorkspaceNesting) {
    dropped.push_back("the workspace");
    s.workspace.reset();
  }
  return dropped;
}

// Removes what saves cut short by an earlier run left, once the folder is
// known to be this user's and under the lock every save holds.
void tidy(const std::filesystem::path& path) {
  auto folder = path.parent_path();
  std::error_code ec;
  // Without a folder there is nothing to clear, and the missing folder is left to save.
  if (!std::filesystem::is_directory(folder, ec) || !vsl_keeper::dir::ensure(folder)) return;
  // This is the lock file that save holds while writing, so the temporary file of a save in
  // progress is not removed. If the lock does not come within 5 seconds, the leftovers simply
  // stay.
  auto lock = base::FileLock::acquire(folder / "ombrel.json.lock", std::chrono::seconds(5));
  if (lock) (void)base::remove_temporaries(path);
}

// Recurses once for each level, which is bounded because strict::parse limits how deep a document
// may nest. Signed, unsigned and floating numbers keep their kinds, so large unsigned values are
// not squeezed into a signed type.
json to_json(const strict::Value& v) {
  using K = strict::Value::Kind;
  switch (v.kind) {
    case K::Null: return nullptr;
    case K::Bool: return v.boolean;
    case K::Int: return v.int_value;
    case K::Uint: return v.uint_value;
    case K::Float: return v.float_value;
    case K::String: return v.text;
    case K::Array: {
      json a = json::array();
      for (const auto& i : v.items) a.push_back(to_json(i));
      return a;
    }
    case K::Object: {
      json o = json::object();
      for (const auto& m : v.members) o[m.first] = to_json(m.second);
      return o;
    }
  }
  return nullptr;
}

base::Status need_object(const strict::Value& v, std::string_view what) {
  if (v.kind != strict::Value::Kind::Object) return base::fail("{} is not an object", what);
  return {};
}

// The card must be there; the program may be null, which is how write_saved puts down a left shell
// without one.
base::Result<Left> read_left(const strict::Value& v) {
  if (auto ok = need_object(v, "a left shell"); !ok) return std::unexpected(ok.error());
  auto r = strict::Record::read(v, {"card", "program"}, false);
  if (!r) return std::unexpected(r.error());
  const auto* card = r->get("card");
  if (!card) return base::fail("a left shell has no card");
  auto c = strict::text(*card);
  if (!c) return std::unexpected(c.error());
  auto p = strict::optional_text(r->get("program"));
  if (!p) return std::unexpected(p.error());
  return Left{*c, *p};
}

}  // namespace

// A missing member leaves its default, so a document with fewer members still reads. The first bad
// member fails the whole document: no partly filled record is returned, and with_saved_fn then
// treats the file as unread.
base::Result<Saved> read_saved(std::string_view text) {
  auto doc = strict::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = need_object(*doc, "the layout"); !ok) return std::unexpected(ok.error());
  auto r = strict::Record::read(
      *doc, {"owners", "layouts", "drawer", "folders", "left", "workspace", "carried"}, false);
  if (!r) return std::unexpected(r.error());
  Saved s;
  if (const auto* v = r->get("owners")) {
    if (auto ok = need_object(*v, "owners"); !ok) return std::unexpected(ok.error());
    for (const auto& m : v->members) {
      // Ids are object keys here and therefore text: {"7":"drawer"} makes the drawer the owner of
      // shell 7. A key that is not an id fails the document rather than being skipped, so no
      // ownership is lost without notice.
      auto id = vsl_keeper::dir::id_text(m.first);
      if (!id) return base::fail("owners has the key {}", m.first);
      auto place = strict::text(m.second);
      if (!place) return std::unexpected(place.error());
      s.owners[*id] = *place;
    }
  }
  if (const auto* v = r->get("layouts")) {
    if (auto ok = need_object(*v, "layouts"); !ok) return std::unexpected(ok.error());
    for (const auto& m : v->members) s.layouts[m.first] = to_json(m.second);
  }
  if (const auto* v = r->get("drawer")) {
    if (auto ok = need_object(*v, "drawer"); !ok) return std::unexpected(ok.error());
    auto d = strict::Record::read(*v, {"open", "full"}, false);
    if (!d) return std::unexpected(d.error());
    // Both members are needed once "drawer" is present; only a missing "drawer" as a whole falls
    // back to closed and not full.
    if (!d->get("open") || !d->get("full")) return base::fail("the drawer lacks open or full");
    auto open = strict::boolean(*d->get("open"));
    auto full = strict::boolean(*d->get("full"));
    if (!open || !full) return base::fail("the drawer's open and full are not booleans");
    s.drawer = {*open, *full};
  }
  if (const auto* v = r->get("folders")) {
    if (auto ok = need_object(*v, "folders"); !ok) return std::unexpected(ok.error());
    for (const auto& m : v->members) {
      auto folder = strict::text(m.second);
      if (!folder) return std::unexpected(folder.error());
      s.folders[m.first] = *folder;
    }
  }
  if (const auto* v = r->get("left")) {
    if (auto ok = need_object(*v, "left"); !ok) return std::unexpected(ok.error());
    for (const auto& m : v->members) {
      auto id = vsl_keeper::dir::id_text(m.first);
      if (!id) return base::fail("left has the key {}", m.first);
      auto l = read_left(m.second);
      if (!l) return std::unexpected(l.error());
      s.left[*id] = *l;
    }
  }
  // write_saved writes null when there is no workspace, so null has to read back as none for the
  // record to come back equal.
  if (const auto* v = r->get("workspace"); v && !v->is_null()) s.workspace = to_json(*v);
  if (const auto* v = r->get("carried")) {
    if (v->kind != strict::Value::Kind::Array) return base::fail("carried is not a list");
    for (const auto& i : v->items) {
      auto t = strict::text(i);
      if (!t) return std::unexpected(t.error());
      s.carried.push_back(*t);
    }
  }
  return s;
}

// The ordered json type keeps members in the order they are assigned, so the assignments to doc
// set the order in the file. Inside owners, layouts, folders and left the order follows the
// unordered maps and is not fixed.
std::string write_saved(const Saved& s) {
  using ojson = nlohmann::ordered_json;
  ojson owners = ojson::object(), layouts = ojson::object(), folders = ojson::object(),
        left = ojson::object();
  for (const auto& [id, place] : s.owners) owners[std::to_string(id)] = place;
  // The layout passes through text to become an ordered json value.
  for (const auto& [place, layout] : s.layouts) layouts[place] = ojson::parse(layout.dump());
  for (const auto& [place, folder] : s.folders) folders[place] = folder;
  for (const auto& [id, l] : s.left)
    left[std::to_string(id)] = ojson{{"card", l.card},
                                     {"program", l.program ? ojson(*l.program) : ojson(nullptr)}};
  ojson doc = ojson::object();
  doc["owners"] = owners;
  doc["layouts"] = layouts;
  doc["drawer"] = ojson{{"open", s.drawer.open}, {"full", s.drawer.full}};
  doc["folders"] = folders;
  doc["left"] = left;
  doc["workspace"] = s.workspace ? ojson::parse(s.workspace->dump()) : ojson(nullptr);
  doc["carried"] = s.carried;
  return base::compact(doc);
}

// Unlike the layout's members, the place is required here; the folder may be missing.
base::Result<Record> read_record(std::string_view text) {
  auto doc = strict::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = need_object(*doc, "the facts"); !ok) return std::unexpected(ok.error());
  auto r = strict::Record::read(*doc, {"place", "folder"}, false);
  if (!r) return std::unexpected(r.error());
  if (!r->get("place")) return base::fail("the facts name no place");
  auto place = strict::text(*r->get("place"));
  if (!place) return std::unexpected(place.error());
  auto folder = strict::optional_text(r->get("folder"));
  if (!folder) return std::unexpected(folder.error());
  return Record{*place, *folder};
}

std::filesystem::path saved_path(const app::App& app) {
  return keeper_folder(app) / "ombrel.json";
}

// f runs with the mutex held, and std::mutex is not recursive: a nested with_saved or a save from
// inside f would block on its own lock. The first call also does the file work under this lock, so
// other threads wait until the record is there.
void detail::with_saved_fn(const app::App& app, const std::function<void(Saved&)>& f) {
  auto& m = memory();
  std::lock_guard lock(m.mu);
  if (!m.saved) {
    auto path = saved_path(app);
    tidy(path);
    std::error_code ec;
    // An error other than "no such file" counts as the file being there. If its folder cannot be
    // searched, for example, the layout may well exist, and taking it for missing would let a
    // later save write over it.
    bool there = std::filesystem::exists(path, ec) || (ec && ec != std::errc::no_such_file_or_directory);
    auto text = base::read_file(path, kMaxFile);
    auto read = text ? read_saved(*text) : base::Result<Saved>(std::unexpected(text.error()));
    // A failed read starts the run with an empty record. unread is set only if there was a file,
    // so a first run without one has nothing to move aside.
    m.saved = read ? std::move(*read) : Saved{};
    m.unread = !read && there;
  }
  f(*m.saved);
}

void save(const app::App& app) {
  // Held from the copy to the write. Otherwise a save with an older copy could finish after one
  // with a newer copy and put old state back on disk.
  std::lock_guard one_at_a_time(save_mu());
  Saved copy;
  bool unread = false;
  std::vector<std::string> dropped;
  {
    auto& m = memory();
    std::lock_guard lock(m.mu);
    // With nothing read yet, there is only emptiness to write, and it would replace a good file.
    if (!m.saved) return;
    // Gone from memory too, so this run and the next agree on what is kept.
    dropped = drop_unreadable(*m.saved);
    // Working on a copy frees the memory lock before the slow part, the disk and the wait for the
    // lock file.
    copy = *m.saved;
    unread = m.unread;
  }
  for (const auto& what : dropped)
    app.log("kept: " + what + " nests too deeply to be read back; it is not kept");
  std::string text = write_saved(copy);
  // The limit is 64 << 20, or 67108864 bytes. A text of exactly that size is still written,
  // because read_file is given the same bound. A larger one leaves the old file in place, while
  // the copy in memory keeps the changes.
  if (text.size() > kMaxFile) {
    app.log("kept: the terminals' layout is too large to be read back; it is not saved");
    return;
  }
  auto folder = keeper_folder(app);
  if (auto ok = vsl_keeper::dir::ensure(folder); !ok) {
    app.log("kept: the folder: " + ok.error().text);
    return;
  }
  auto path = saved_path(app);
  auto lock = base::FileLock::acquire(folder / "ombrel.json.lock", std::chrono::seconds(5));
  if (!lock) {
    app.log("kept: could not save the terminals' layout");
    return;
  }
  if (unread) {
    // What the person had is kept, not replaced by what this run knows, and
    // a copy kept by an earlier run stays as it is.
    auto kept_as = base::set_aside(path, ".unread");
    std::error_code ec;
    // If moving aside failed and the file is still there, the save stops with unread still set, so
    // the next save tries again. If the file has gone meanwhile, there is nothing left to protect
    // and the write goes ahead.
    if (!kept_as && std::filesystem::exists(path, ec)) {
      app.log("kept: could not save the terminals' layout");
      return;
    }
    if (kept_as)
      app.log("kept: the terminals' layout did not read; it is kept as " +
              kept_as->filename().string());
    // The flag is cleared only after the old file is out of the way. From then on the file at this
    // path is the app's own, and later saves replace it directly.
    std::lock_guard m_lock(memory().mu);
    memory().unread = false;
  }
  // Mode 0600 lets only the file's owner read and write it. A failed write is only logged; the
  // record in memory still holds the changes for the next save.
  if (!base::write_whole(path, text, 0600))
    app.log("kept: could not save the terminals' layout");
}

// Clears unread as well, so the next with_saved judges the file afresh. Changes that were not
// saved are lost.
void forget_saved_for_tests() {
  auto& m = memory();
  std::lock_guard lock(m.mu);
  m.saved.reset();
  m.unread = false;
}

}  // namespace kept
