/*
 * Runs the program behind the card and carries its events to the page. start_pane spawns a pane
 * whose sink feeds on_event, which passes frames, titles, bells and exits to the attached
 * channels. Each pane is bound to a generation number, and switch_mode raises it before closing
 * the old pane, so late events and threads of a replaced pane find themselves out of date. When a
 * watching program ends it is started again after a growing pause; when a stepped-in one ends, the
 * card goes back to watching.
 */
#include "card_term/run.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "clip/clip.h"
#include "settings/normalize.h"
#include "card_term/program.h"
#include "term/protocols.h"
#include "card_term/send.h"
#include "card_term/slot.h"

namespace card_term {

namespace pane = vsl_term::pane;

namespace {

// Guards settings_store alone, which stays null until use_settings is called.
std::mutex settings_mu;
std::shared_ptr<vsl_settings::Store> settings_store;

// The store is copied out so that load() runs without the lock. With no store set, an empty object
// is normalised to get the default cursor.
std::uint8_t cursor_now() {
  std::shared_ptr<vsl_settings::Store> store;
  {
    std::lock_guard lock(settings_mu);
    store = settings_store;
  }
  return vsl_settings::cursor_code(store ? store->load()
                                         : vsl_settings::normalize(nlohmann::json::object()));
}

// A missing code is sent as null, while a missing reason leaves the "why" key out.
nlohmann::json exit_message(std::optional<std::uint32_t> code, const std::optional<std::string>& why) {
  nlohmann::json m = {{"t", "exit"}, {"code", code ? nlohmann::json(*code) : nlohmann::json()}};
  if (why) m["why"] = *why;
  return m;
}

nlohmann::json failed_start(const std::string& why) {
  return {{"t", "exit"}, {"code", nullptr}, {"why", why}};
}

// The pane of generation `gen` and the card's mode, while it is current.
std::optional<std::pair<PaneRef, bool>> current_pane(std::uint64_t gen) {
  // Two things to test: an empty optional means the card has moved on, while a current card may
  // still hold a null pane.
  std::lock_guard lock(CARD.mu);
  if (!CARD.slot.current(gen)) return std::nullopt;
  return std::pair{CARD.slot.card->pane, CARD.slot.stepped_in};
}

void restart_later(std::weak_ptr<app::App> weak, std::uint64_t gen, std::uint32_t n) {
  std::thread([weak, gen, n] {
    clock().sleep_for(restart_pause(n));
    auto app = weak.lock();
    if (!app) return;
    {
      std::lock_guard lock(CARD.mu);
      Card* card = CARD.slot.current(gen);
      // Checked after the sleep, since meanwhile the person may have stepped in, another start may
      // have succeeded, or the card may have gone.
      if (!card || CARD.slot.stepped_in || card->pane || app->quitting) return;
      // Makes the next pause longer if this start ends as well.
      CARD.slot.retries = n + 1;
    }
    // Called after the lock's block, because it takes CARD.mu itself. The mode is unchanged, but
    // with no pane the switch still goes ahead.
    switch_mode(app, false);
  }).detach();
}

void program_ended(std::weak_ptr<app::App> weak, std::uint64_t gen,
                   std::optional<std::uint32_t> code) {
  // A program that ended because switch_mode closed its pane has an old generation and stops here,
  // so a deliberate switch does not trigger a restart.
  auto now = current_pane(gen);
  if (!now) return;
  auto [running, stepped_in] = *now;
  if (stepped_in) {
    // Not on the pane's own thread: the switch closes this pane.
    std::thread([weak, gen] {
      auto app = weak.lock();
      // Tested again because the card may have been switched or closed before this thread ran.
      if (app && current_pane(gen)) switch_mode(app, false);
    }).detach();
    return;
  }
  std::optional<std::string> why;
  // A missing code also differs from 0, so just a clean exit skips the search for a reason. The
  // screen must be read now, as ended() lets the pane go.
  if (code != 0u && running) why = exit_why(running->screen_text());
  std::string ref;
  std::uint32_t retries = 0;
  {
    std::lock_guard lock(CARD.mu);
    if (!CARD.slot.current(gen)) return;
    ref = CARD.slot.card->card;
    retries = CARD.slot.retries;
  }
  if (auto app = weak.lock())
    app->log(fmt::format("term: {}: watching ended ({}){}", ref,
                         code ? std::to_string(*code) : "no code",
                         why ? ": " + applog::outside(*why) : ""));
  ended(gen, exit_message(code, why));
  // Must follow ended(), which empties the pane: restart_later gives up on a card that still has
  // one.
  if (current_pane(gen)) restart_later(weak, gen, retries);
}

void on_event(const std::weak_ptr<app::App>& weak, std::uint64_t gen, pane::Out event) {
  if (auto* frame = std::get_if<pane::out::Frame>(&event)) {
    std::optional<desktop_main::Channel> frames;
    {
      std::lock_guard lock(CARD.mu);
      if (Card* card = CARD.slot.current(gen)) frames = card->frames;
    }
    // No page is attached or the pane was replaced. The frame can be dropped, since term_attach
    // asks for a whole one.
    if (!frames) return;
    if (send_frame(*frames, std::string_view(reinterpret_cast<const char*>(frame->bytes.data()),
                                             frame->bytes.size()))) {
      ++SENT;
      return;
    }
    // The pane makes each next frame against what it last built: after a
    // refused one the page is stale until a whole frame reaches it. Should
    // that one be refused too, it is asked again; the pane's pacing (one
    // frame in flight while none is acknowledged) bounds how often.
    if (auto now = current_pane(gen); now && now->first) now->first->redraw();
  } else if (auto* title = std::get_if<pane::out::Title>(&event)) {
    {
      std::lock_guard lock(CARD.mu);
      Card* card = CARD.slot.current(gen);
      if (!card) return;
      // Kept so that term_attach can repeat it to a page that attaches later.
      card->title = title->text;
    }
    send_msg(gen, {{"t", "title"}, {"title", title->text}});
  } else if (std::holds_alternative<pane::out::Bell>(event)) {
    send_msg(gen, {{"t", "bell"}});
  } else if (auto* clip = std::get_if<pane::out::Clip>(&event)) {
    // Copies from a program only count while the person works in it.
    auto now = current_pane(gen);
    // `second` is the stepped-in flag.
    if (!now || !now->second) return;
    // The clipboard may hang; the pane's thread never waits for it.
    std::thread([weak, text = clip->text] {
      auto put = clip::set_text(text);
      if (put) return;
      if (auto app = weak.lock()) app->log("term: a program's copy: " + put.error());
    }).detach();
  } else if (auto* exit = std::get_if<pane::out::Exit>(&event)) {
    program_ended(weak, gen, exit->code);
  } else if (auto* alive = std::get_if<pane::out::NoticeAlive>(&event)) {
    auto now = current_pane(gen);
    if (now && now->first) now->first->reply(vsl_term::protocols::alive_reply(alive->id, {}));
  }
}

}  // namespace

// The weak pointer keeps a pane from holding the app alive, and the generation is fixed at spawn,
// so the sink stays tied to the pane it was made for.
pane::Sink sink(std::weak_ptr<app::App> app, std::uint64_t gen) {
  return [app = std::move(app), gen](pane::Out event) { on_event(app, gen, std::move(event)); };
}

std::string mode_word(bool stepped_in) { return stepped_in ? "in" : "watching"; }

std::chrono::seconds restart_pause(std::uint32_t n) {
  // Gives 5, 10, 20 and then 30 seconds: the fourth step would be 40 and is capped. Limiting the
  // shift to 3 also keeps a large `n` from overflowing.
  return std::chrono::seconds(std::min(5 << std::min<std::uint32_t>(n, 3), 30));
}

// Finds the last non-blank line, working from the end. For "a\nerror: x\n\n" the line feeds are
// stripped one by one, leaving "error: x" as the last line. A screen with nothing but blanks gives
// no reason.
std::optional<std::string> exit_why(std::string_view screen) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  while (!screen.empty()) {
    std::string_view line = screen;
    auto nl = screen.rfind('\n');
    if (nl != std::string_view::npos && nl + 1 == screen.size()) {
      // A trailing line feed ends the line before it.
      screen.remove_suffix(1);
      if (!screen.empty() && screen.back() == '\r') screen.remove_suffix(1);
      continue;
    }
    if (nl != std::string_view::npos) line = screen.substr(nl + 1);
    // The line feed stays at the end of the rest, to be stripped at the start of the next round.
    screen = nl == std::string_view::npos ? std::string_view() : screen.substr(0, nl + 1);
    auto b = line.find_first_not_of(ws);
    if (b == std::string_view::npos) continue;
    line = line.substr(b, line.find_last_not_of(ws) - b + 1);
    // The first 200 characters, never cutting one in two.
    std::size_t end = 0;
    // Counts characters, not bytes: the bytes after a UTF-8 lead byte match 10xxxxxx and are taken
    // along with it.
    for (int count = 0; end < line.size() && count < 200; ++count) {
      ++end;
      while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(line.substr(0, end));
  }
  return std::nullopt;
}

void use_settings(std::shared_ptr<vsl_settings::Store> store) {
  std::lock_guard lock(settings_mu);
  settings_store = std::move(store);
}

// A message for an outdated generation or an unattached page is dropped without an error. The
// channel is copied so that sending happens outside the lock.
void send_msg(std::uint64_t gen, const nlohmann::json& message) {
  std::optional<desktop_main::Channel> msgs;
  {
    std::lock_guard lock(CARD.mu);
    if (Card* card = CARD.slot.current(gen)) msgs = card->msgs;
  }
  if (msgs) send_json(*msgs, message);
}

void ended(std::uint64_t gen, const nlohmann::json& message) {
  std::optional<desktop_main::Channel> msgs;
  // Declared outside the locked block, so if this is the last reference the pane is destroyed
  // after CARD.mu is released.
  PaneRef released;
  {
    std::lock_guard lock(CARD.mu);
    Card* card = CARD.slot.current(gen);
    if (!card) return;
    // The exit is recorded and the pane removed under one lock, so term_write cannot mistake an
    // ended program for one still starting.
    card->exit = message;
    released = std::move(card->pane);
    card->pane.reset();
    msgs = card->msgs;
  }
  if (msgs) send_json(*msgs, message);
}

void start_pane(const std::shared_ptr<app::App>& app, std::uint64_t gen, bool stepped_in) {
  std::string ref, origin;
  Size size;
  {
    std::lock_guard lock(CARD.mu);
    Card* card = CARD.slot.current(gen);
    // A switch can come before the page has reported a size. Nothing starts then, and the first
    // term_resize does it.
    if (!card || !CARD.slot.size) return;
    ref = card->card;
    origin = card->origin;
    size = *CARD.slot.size;
  }
  auto program = helper_program(*app, origin);
  if (!program) return ended(gen, failed_start(program.error()));

  // For card "ab#12" this yields `<program> open --watch ab#12` while watching, and the same
  // without "--watch" when stepped in.
  std::vector<std::string> command = program->command;
  command.push_back("open");
  if (!stepped_in) command.push_back("--watch");
  command.push_back(ref);

  pane::PaneConfig config{.env = program->env,
                          .command = std::move(command),
                          .cwd = pane::home_dir(),
                          .term_program = "ombrel",
                          .preamble = std::nullopt,
                          .scrollback = 10'000,
                          .cols = std::max<std::uint16_t>(size.first, 10),
                          .rows = std::max<std::uint16_t>(size.second, 4),
                          .plain_shell = false,
                          .keep_prompt = true,
                          .cursor = cursor_now()};
  // Spawned without CARD.mu, so other commands go on meanwhile and may change the card; the block
  // below checks for that.
  auto spawned = pane::Pane::spawn(std::move(config), sink(app, gen));
  if (!spawned) {
    app->log(fmt::format("term: {}: the terminal did not start: {}", ref,
                         applog::outside(spawned.error())));
    return ended(gen, failed_start("The terminal did not start: " + spawned.error()));
  }
  auto started = std::make_shared<pane::Pane>(std::move(*spawned));
  PaneRef released;
  {
    std::lock_guard lock(CARD.mu);
    Card* card = CARD.slot.current(gen);
    // Either the card moved on during the start, or this program has already ended and its exit is
    // recorded. Storing the pane then would make a finished card look alive.
    if (!card || card->exit) {
      started->close();
      return;
    }
    // Catches a term_resize that came during the spawn, when there was no pane to receive it.
    if (CARD.slot.size && *CARD.slot.size != size)
      started->resize(CARD.slot.size->first, CARD.slot.size->second);
    if (CARD.slot.cell_px) started->set_cell_px(CARD.slot.cell_px->first, CARD.slot.cell_px->second);
    // Under the lock, so no key typed from now on overtakes them.
    if (!card->early.empty()) started->write(std::exchange(card->early, {}));
    // Any pane that was still in the slot is let go after the lock, when `released` goes out of
    // scope.
    released = std::exchange(card->pane, started);
  }
}

void switch_mode(const std::shared_ptr<app::App>& app, bool stepped_in) {
  std::uint64_t gen = 0;
  std::string ref;
  PaneRef old;
  {
    std::lock_guard lock(CARD.mu);
    auto& slot = CARD.slot;
    // The same mode is a no-op just while a pane exists; without one it counts as a request to
    // start again, which restart_later relies on.
    if (!slot.card || (slot.stepped_in == stepped_in && slot.card->pane)) return;
    // Raised before the old pane is closed below, so the exit that closing causes is not taken for
    // the new program's end.
    gen = ++GEN;
    slot.card->gen = gen;
    slot.stepped_in = stepped_in;
    slot.card->exit.reset();
    // Keys buffered for the earlier start must not reach the new program.
    slot.card->early.clear();
    old = std::move(slot.card->pane);
    slot.card->pane.reset();
    ref = slot.card->card;
  }
  if (old) old->close();
  app->log(fmt::format("term: {}: {}", ref, stepped_in ? "stepped in" : "watching"));
  // Sent before the start, so the page knows the mode before it can receive a failed start's exit
  // message.
  send_msg(gen, {{"t", "mode"}, {"mode", mode_word(stepped_in)}, {"card", ref}});
  start_pane(app, gen, stepped_in);
}

void set_cursor(std::uint8_t code) {
  PaneRef pane;
  {
    std::lock_guard lock(CARD.mu);
    // Without a pane there is nothing to change: the next program reads the cursor setting itself
    // through cursor_now.
    if (CARD.slot.card) pane = CARD.slot.card->pane;
  }
  if (pane) pane->set_default_cursor(code);
}

}  // namespace card_term
