/*
 * Keeps a card stack in memory and appends one JSON object per operation to a file, so a test can
 * read back what a screen would have been told. Operations arrive through the backend methods and,
 * on a detached control thread, as text lines that act for a person. The stack, options and
 * configuration are shared under one mutex; the file has its own, taken only after the first is
 * released. Cards taken off the stack move into locals that die outside the lock, and callbacks
 * run later on threads of their own.
 */
#include "recording_backend.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#include "base/thread.h"
#include "protocol/session.h"

namespace tostary {

using toast::note::Card;
using toast::note::Note;

namespace {

// `post` calls this with `mu_` held, because `card` refers to an element of the stack that another
// thread could otherwise move or erase.
nlohmann::json describe(const Card& card, bool confetti) {
  const Note& n = card.note;
  nlohmann::json actions = nlohmann::json::array();
  for (const auto& a : n.actions) actions.push_back(a.label);
  nlohmann::json j{
      {"op", "post"},
      {"serial", card.serial},
      {"version", card.version},
      {"id", n.id},
      {"title", n.title},
      {"body", n.body},
      {"kind", static_cast<int>(n.kind)},
      {"sticky", n.sticky},
      {"timeout_ms", std::chrono::duration_cast<std::chrono::milliseconds>(n.timeout).count()},
      {"silent", n.silent},
      {"clickable", static_cast<bool>(n.on_click)},
      {"actions", actions},
      {"confetti", confetti}};
  // Only the size is recorded, as [width, height], never the pixels. The key is present either
  // way, so a test can compare it with null.
  j["thumbnail"] = n.thumbnail
                       ? nlohmann::json::array({n.thumbnail->width(), n.thumbnail->height()})
                       : nlohmann::json(nullptr);
  j["accent"] = n.accent ? nlohmann::json::array({n.accent->first, n.accent->second})
                         : nlohmann::json(nullptr);
  return j;
}

}  // namespace

Recording::Recording() {
  // An unset or empty path leaves the file closed, and `record` then writes nothing. Append mode
  // keeps lines that are already there.
  if (const char* path = std::getenv("TOSTARY_RECORD"); path && *path)
    file_.open(path, std::ios::app);
  if (const char* drop = std::getenv("TOSTARY_RECORD_DROP")) drop_ = std::string(drop) == "1";
  stack_.max = config_.motion.max_cards;
  if (const char* fd_text = std::getenv("TOSTARY_RECORD_CONTROL_FD")) {
    int fd = std::atoi(fd_text);
    // The thread captures `this` and is never joined, so the object must stay alive for as long as
    // control lines can arrive.
    base::spawn_named("toast-control", [this, fd] {
      toast::protocol::FdReader reader(fd);
      for (;;) {
        auto line = toast::protocol::read_line(reader, 4096);
        // Anything but a complete line ends the thread for good, while a line that is merely not
        // understood is recorded and the loop goes on.
        if (line.kind != toast::protocol::ReadLine::Kind::Line) return;
        if (!control(line.bytes))
          record(nlohmann::json{{"op", "bad-control"}, {"line", line.bytes}}.dump());
      }
    }).detach();
  }
}

void Recording::run_callback(toast::note::Callback cb, const std::string& id) {
  // Without a callback there is no thread and so no "let-go" record; a test that counts those
  // records must leave such cards out.
  if (!cb) return;
  base::spawn_named("toast-callback", [this, cb = std::move(cb), id]() mutable {
    (*cb)();
    // The reset has to come before the record: "let-go" tells the reader that this reference is
    // already gone. The lambda is mutable so that it can drop its own copy.
    cb.reset();
    record(nlohmann::json{{"op", "let-go"}, {"id", id}}.dump());
  }).detach();
}

void Recording::record(const std::string& line) {
  // Control, callback and backend threads can all write here, so the lock keeps lines whole. The
  // flush lets a test read a line while the program is still running.
  std::lock_guard lock(file_mu_);
  if (file_.is_open()) file_ << line << '\n' << std::flush;
}

void Recording::post(Note note) {
  std::optional<Card> pushed;
  std::vector<Card> earlier;
  std::optional<Note> dropped;
  std::string line;
  // Copied first, since `note` may be moved from below and the "drop" record still needs the id.
  const std::string id = note.id;
  {
    std::lock_guard lock(mu_);
    auto cleaned = options_.enabled && !drop_ ? toast::note::clean(note) : std::nullopt;
    if (!cleaned) {
      // Moving the refused note out to the outer scope puts its destruction after the unlock, as
      // for the cards.
      dropped = std::move(note);
    } else {
      const bool confetti = options_.confetti && cleaned->kind == toast::note::Kind::Success;
      auto [serial, out] = stack_.post_styled(std::move(*cleaned), nullptr,
                                              std::chrono::steady_clock::now(), &earlier);
      pushed = std::move(out);
      // The new card is looked up by serial and described while the lock is held. If it is not in
      // the stack, `line` stays empty and the post is recorded as a drop.
      for (const Card& c : stack_.cards)
        if (c.serial == serial) line = describe(c, confetti).dump();
    }
  }
  // Cards let go here, outside the lock: their trackers report on this thread.
  if (!line.empty())
    record(line);
  else
    record(nlohmann::json{{"op", "drop"}, {"id", id}}.dump());
}

void Recording::close(const std::string& id) {
  std::optional<Card> gone;
  {
    std::lock_guard lock(mu_);
    gone = stack_.close_id(id);
  }
  record(nlohmann::json{{"op", "close"}, {"id", id}, {"found", gone.has_value()}}.dump());
}

void Recording::dismiss_all() {
  std::vector<Card> dismissed;
  {
    std::lock_guard lock(mu_);
    std::vector<Card> kept;
    for (Card& c : stack_.cards) {
      // Cards whose id starts with byte 1 survive, in their old order. The emptiness test guards
      // the index, and a card with an empty id is dismissed.
      if (!c.note.id.empty() && c.note.id[0] == '\x01')
        kept.push_back(std::move(c));
      else
        dismissed.push_back(std::move(c));
    }
    stack_.cards = std::move(kept);
  }
  record(nlohmann::json{{"op", "dismiss_all"}, {"count", dismissed.size()}}.dump());
  std::vector<std::pair<std::string, toast::note::Callback>> callbacks;
  // Id and callback are copied out because the next step destroys the cards that own them.
  for (Card& c : dismissed) callbacks.emplace_back(c.note.id, c.note.on_dismiss);
  dismissed.clear();  // let go first: each callback thread holds its card's last reference
  for (auto& [id, cb] : callbacks) run_callback(std::move(cb), id);
}

void Recording::set_options(const toast::note::Options& options) {
  std::vector<Card> removed;
  auto o = options.normalized();
  {
    std::lock_guard lock(mu_);
    // The explicit clear is needed because a moved-from vector has no guaranteed content. No
    // callbacks run for these cards; they are let go when `removed` dies at the end.
    if (!o.enabled) removed = std::move(stack_.cards), stack_.cards.clear();
    options_ = o;
  }
  record(nlohmann::json{{"op", "set_options"},
                        {"corner", o.corner},
                        {"volume", o.volume},
                        {"enabled", o.enabled},
                        {"sound", o.sound},
                        {"confetti", o.confetti}}
             .dump());
}

toast::note::Options Recording::options() {
  std::lock_guard lock(mu_);
  return options_;
}

void Recording::configure(const toast::config::Config& config) {
  auto c = config.normalized();
  {
    std::lock_guard lock(mu_);
    // A lower limit does not take cards off here; it is only there for the next post to use.
    stack_.max = c.motion.max_cards;
    config_ = c;
  }
  record(nlohmann::json{{"op", "configure"},
                        {"app_name", c.app_name},
                        {"scheme", static_cast<int>(c.scheme)},
                        {"corner_radius", c.corner_radius},
                        {"glass", c.glass},
                        {"shown", c.motion.shown},
                        {"max_cards", c.motion.max_cards},
                        {"light_background", c.light.background},
                        {"dark_border", c.dark.border}}
             .dump());
}

bool Recording::control(const std::string& line) {
  std::istringstream in(line);
  std::string verb, id;
  in >> verb >> id;
  std::size_t index = 0;
  // "action a" without a number is refused before the stack is touched, and the caller then
  // records it as "bad-control".
  if (verb == "action" && !(in >> index)) return false;
  if (verb != "click" && verb != "close-box" && verb != "action" && verb != "expire") return false;
  std::optional<Card> card;
  {
    std::lock_guard lock(mu_);
    // Takes the first card with this id. The loop must stop after the erase, which invalidates
    // `it`. An unknown id is still an understood line: it is recorded with found false and the
    // result is true.
    for (auto it = stack_.cards.begin(); it != stack_.cards.end(); ++it)
      if (it->note.id == id) {
        card = std::move(*it);
        stack_.cards.erase(it);
        break;
      }
  }
  record(nlohmann::json{{"op", verb}, {"id", id}, {"found", card.has_value()}}.dump());
  if (!card || verb == "expire") return true;  // an expired card is let go without callbacks
  const Note& n = card->note;
  // The callback is copied, not referenced, because `n` points into the card that is reset below.
  // With two actions, "action k 5" has no entry 5 and falls back to `on_dismiss`, as does a click
  // on a card without `on_click`.
  toast::note::Callback cb;
  if (verb == "click")
    cb = n.on_click ? n.on_click : n.on_dismiss;
  else if (verb == "action")
    cb = index < n.actions.size() ? n.actions[index].run : n.on_dismiss;
  else
    cb = n.on_dismiss;
  card.reset();  // let go first: the callback thread holds the last reference
  run_callback(std::move(cb), id);
  return true;
}

}  // namespace tostary
