/*
 * Carries out posts, closes, dismissals and clicks on the card stack. The stack, config and
 * options are guarded by shared_mu_, the window state by ui_mu_, and no method here holds both at
 * once. Methods that remove cards move them into locals under the lock and destroy them or start
 * their callbacks after unlocking, because code run then may call the engine again and a
 * std::mutex can't be locked twice by one thread.
 */
#include "engine/engine.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/thread.h"

namespace toast::engine {

namespace {
// One flag per thread, so cards let go elsewhere at the same moment aren't taken for pushed-out
// ones.
thread_local bool PUSHED = false;

// Lets go of the cards a post pushed out, marked as such.
void let_go_pushed(std::optional<note::Card>& pushed, std::vector<note::Card>& released) {
  // The flag is up just while the cards' destructors run on this thread. Call this without
  // shared_mu_ held.
  PUSHED = true;
  pushed.reset();
  released.clear();
  PUSHED = false;
}
}  // namespace

bool letting_go_pushed() { return PUSHED; }

void run_callback(note::Callback cb, const std::string& prefix) {
  if (!cb) return;
  try {
    // The thread owns its callback and prefix, so the card may be gone before it runs. Exceptions
    // have to be caught inside it, since one escaping a thread ends the process; the outer catch
    // covers a thread that can't be started.
    base::spawn_named("toast-callback", [cb = std::move(cb), prefix] {
      try {
        (*cb)();
      } catch (...) {
        std::fprintf(stderr, "%snotification callback panicked\n", prefix.c_str());
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%scan't run a notification callback: %s\n", prefix.c_str(), e.what());
  }
}

Engine::Engine() {
  shared_.config = config::Config{}.normalized();
  shared_.stack.max = shared_.config.motion.max_cards;
  ui_.config = shared_.config;
  ui_.motion = shared_.config.motion;
}

// The caller must hold shared_mu_. Cards that leave the stack are handed back through the result
// and `released`, so that they outlive the lock.
std::optional<note::Card> Engine::post_locked(note::Note note, note::Style style, bool confetti_on,
                                              Instant now, std::vector<note::Card>& released) {
  // Read before the card is added: 2 means the stack was empty. Otherwise a waiting 1 or 2 is kept
  // and 0 becomes 1.
  shared_.arrival = shared_.stack.cards.empty() ? 2 : (shared_.arrival == 0 ? 1 : shared_.arrival);
  const bool success = note.kind == note::Kind::Success;
  auto [serial, pushed] = shared_.stack.post_styled(std::move(note), std::move(style), now, &released);
  if (confetti_on && success &&
      std::find(shared_.confetti.begin(), shared_.confetti.end(), serial) == shared_.confetti.end())
    shared_.confetti.push_back(serial);
  shared_.dirty = true;
  return std::move(pushed);
}

// Every note, card and callback this post lets go is released after the lock,
// so a release that reports (or calls back into the engine) never runs under it.
PostOutcome Engine::post(note::Note note, Instant now) {
  PostOutcome out;
  std::optional<std::uint8_t> sound;
  // Chosen before clean() takes the note. Buttons win over the kind: an Error note with an action
  // gets 2, one without gets 1.
  if (!note.actions.empty() || note.kind == note::Kind::Warn) sound = 2;
  else if (note.kind == note::Kind::Error) sound = 1;
  else sound = 0;
  const bool silent = note.silent;
  std::optional<note::Note> cleaned = note::clean(std::move(note));
  std::optional<note::Card> pushed;
  std::vector<note::Card> released;
  {
    std::lock_guard lock(shared_mu_);
    const note::Options o = shared_.options;
    // If posts are disabled or clean() returned nothing, `posted` stays false and no sound is
    // reported.
    if (o.enabled && cleaned) {
      pushed = post_locked(*std::exchange(cleaned, std::nullopt), nullptr, o.confetti, now, released);
      out.posted = true;
      if (o.sound && !silent) out.sound = sound, out.volume = o.volume;
    }
  }
  let_go_pushed(pushed, released);
  return out;
}

// Like post(), but the caller brings the style and the confetti choice, and no sound is worked
// out.
bool Engine::post_shared(note::Note note, note::Style style, bool confetti, Instant now) {
  std::optional<note::Note> cleaned = note::clean(std::move(note));
  std::optional<note::Card> pushed;
  std::vector<note::Card> released;
  bool posted = false;
  {
    std::lock_guard lock(shared_mu_);
    if (shared_.options.enabled && cleaned) {
      pushed = post_locked(*std::exchange(cleaned, std::nullopt), std::move(style), confetti, now, released);
      posted = true;
    }
  }
  let_go_pushed(pushed, released);
  return posted;
}

// Removes the card without running its on_dismiss, unlike the dismiss methods.
bool Engine::close(const std::string& id) {
  std::optional<note::Card> gone;
  {
    std::lock_guard lock(shared_mu_);
    gone = shared_.stack.close_id(id);
  }
  return gone.has_value();
}

// The remaining cards keep their order. An empty prefix matches every card.
bool Engine::close_prefix(const std::string& prefix) {
  std::vector<note::Card> gone;
  {
    std::lock_guard lock(shared_mu_);
    auto& cards = shared_.stack.cards;
    std::vector<note::Card> kept;
    for (auto& c : cards) (c.note.id.starts_with(prefix) ? gone : kept).push_back(std::move(c));
    cards = std::move(kept);
  }
  return !gone.empty();
}

template <class Pred>
bool Engine::dismiss_where(Pred&& pred) {
  std::vector<note::Card> dismissed;
  std::string prefix;
  {
    std::lock_guard lock(shared_mu_);
    std::vector<note::Card> kept;
    // The predicate runs under the lock, so it must not call the engine. It sees the card before
    // the move.
    for (auto& c : shared_.stack.cards) (pred(c) ? dismissed : kept).push_back(std::move(c));
    shared_.stack.cards = std::move(kept);
    prefix = shared_.config.log_prefix();
  }
  for (auto& c : dismissed) run_callback(c.note.on_dismiss, prefix);
  return !dismissed.empty();
}

bool Engine::dismiss_all() {
  return dismiss_where([](const note::Card&) { return true; });
}
bool Engine::dismiss_own() {
  // Ids that begin with the byte 0x01 are left alone; a card without an id counts as own.
  return dismiss_where([](const note::Card& c) { return c.note.id.empty() || c.note.id[0] != '\x01'; });
}
bool Engine::dismiss_prefix(const std::string& prefix) {
  return dismiss_where([&](const note::Card& c) { return c.note.id.starts_with(prefix); });
}

bool Engine::restyle_prefix(const std::string& prefix, note::Style style) {
  std::lock_guard lock(shared_mu_);
  bool any = false;
  for (auto& c : shared_.stack.cards)
    if (c.note.id.starts_with(prefix)) c.style = style, ++c.version, any = true;
  return any;
}

bool Engine::set_options(const note::Options& options) {
  std::vector<note::Card> removed;
  {
    std::lock_guard lock(shared_mu_);
    note::Options o = options.normalized();
    // Switching off empties the stack without running any on_dismiss.
    if (!o.enabled) removed = std::exchange(shared_.stack.cards, {});
    shared_.options = o;
  }
  return true;
}

note::Options Engine::options() {
  std::lock_guard lock(shared_mu_);
  return shared_.options;
}

bool Engine::configure(const config::Config& config) {
  config::Config c = config.normalized();
  std::lock_guard lock(shared_mu_);
  // Compared after normalizing, so a radius of 30 equals a stored 24 and config_gen stays put. A
  // lower card limit is only stored here; this method removes no cards.
  if (c == shared_.config) return false;
  shared_.stack.max = c.motion.max_cards;
  shared_.config = std::move(c);
  ++shared_.config_gen;
  return true;
}

config::Config Engine::config() {
  std::lock_guard lock(shared_mu_);
  return shared_.config;
}

void Engine::rehome() {
  std::lock_guard lock(shared_mu_);
  // Acts only when no arrival is waiting, so a pending 2 isn't lowered to 1.
  if (!shared_.stack.cards.empty() && shared_.arrival == 0) shared_.dirty = true, shared_.arrival = 1;
}

void Engine::tick(Instant now) {
  bool hovered;
  {
    std::lock_guard lock(ui_mu_);
    // Copied so that ui_mu_ is released before shared_mu_ is taken, which leaves no lock order to
    // get wrong.
    hovered = ui_.hovered;
  }
  std::vector<note::Card> gone;
  {
    std::lock_guard lock(shared_mu_);
    gone = shared_.stack.tick(now, hovered);
  }
}

bool Engine::click(std::uint64_t serial, layout::Hit part) {
  std::optional<note::Card> card;
  std::string prefix;
  {
    std::lock_guard lock(shared_mu_);
    prefix = shared_.config.log_prefix();
    auto& cards = shared_.stack.cards;
    for (auto it = cards.begin(); it != cards.end(); ++it)
      if (it->serial == serial) {
        // Taking the card out under the lock claims it: a second click on the same serial finds
        // nothing and returns false, so its callback isn't started twice.
        card = std::move(*it);
        cards.erase(it);
        break;
      }
  }
  if (!card) return false;
  const note::Note& n = card->note;
  // A body click without on_click counts as a dismissal, and so does any other part or a button
  // index past the actions, such as 2 on a card with two buttons.
  if (part.part == layout::Part::Body) {
    run_callback(n.on_click ? n.on_click : n.on_dismiss, prefix);
  } else if (part.part == layout::Part::Button && part.index < n.actions.size()) {
    run_callback(n.actions[part.index].run, prefix);
  } else {
    run_callback(n.on_dismiss, prefix);
  }
  return true;
}

}  // namespace toast::engine
