/*
 * Handles the requests by which two pages drive one shared card terminal. The server page opens,
 * moves and hides the card, while the terminal page attaches its channels, reports its size and
 * sends input. Both work on the global slot CARD, guarded by CARD.mu; pane calls here are made on
 * a shared reference copied out under that lock and used after it is released. The expected order
 * is card_term_show to fill the slot, term_attach to store the channels, then a first term_resize,
 * which starts the program. Keys written after stepping in but before the program is up wait in
 * the card's `early` buffer.
 */
#include "card_term/commands.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "app/own_page.h"
#include "base/url.h"
#include "app/own_page.h"
#include "bridge/guards.h"
#include "front/front.h"
#include "clip/clip.h"
#include "card_term/program.h"
#include "card_term/run.h"
#include "card_term/send.h"
#include "card_term/slot.h"
#include "card_term/view.h"
#include "term/stamp.h"
#include "term_links/plain.h"
#include "windows/main_window.h"

namespace card_term {

namespace {

namespace input = vsl_term::input;
namespace engine = vsl_term::engine;

// The running pane after the live pane check; `mode` adds the watching step.
base::Result<PaneRef> live_pane(bool mode) {
  // The reference is a shared copy, so a caller can go on using the pane after the lock is gone,
  // even if the slot drops it meanwhile. A card whose program is still starting has no pane either
  // and gets the same kEnded answer.
  std::lock_guard lock(CARD.mu);
  const auto& slot = CARD.slot;
  if (!slot.card) return base::fail("{}", kNoCard);
  if (mode && !slot.stepped_in) return base::fail("{}", kStepIn);
  if (!slot.card->pane) return base::fail("{}", kEnded);
  return slot.card->pane;
}

// The caller is checked before the slot is read, so a page that may not ask learns nothing about
// the card's state.
base::Result<PaneRef> checked(const Caller& caller, bool mode) {
  if (auto ok = from_term_page(caller); !ok) return std::unexpected(ok.error());
  return live_pane(mode);
}

// `drag` matters for "move" alone. An unknown word gives no kind, which term_mouse turns into an
// error.
std::optional<input::MouseKind> mouse_kind(const std::string& kind, bool drag) {
  if (kind == "move") return drag ? input::MouseKind::Drag : input::MouseKind::Move;
  if (kind == "press") return input::MouseKind::Press;
  if (kind == "release") return input::MouseKind::Release;
  if (kind == "wheelup") return input::MouseKind::WheelUp;
  if (kind == "wheeldown") return input::MouseKind::WheelDown;
  return std::nullopt;
}

}  // namespace

// Window and webview are both compared because the terminal view lives in the same main window:
// the window alone would not tell the two pages apart.
base::Result<std::string> from_card_page(const Caller& caller, const app::App& app) {
  if (caller.window != windows::kMain || caller.webview != windows::kMain)
    return base::fail("{}", kOnlyCardPage);
  // A page of any server the app holds: the chosen one or another.
  return bridge::page_origin(caller, app);
}

// The view's name is not enough: the address it currently shows must also be one app::is_local
// accepts.
base::Status from_term_page(const Caller& caller) {
  if (caller.webview == kView && caller.window == windows::kMain && app::is_local(caller.url))
    return {};
  return base::fail("{}", kOnlyTermPage);
}

base::Status card_term_show(const Caller& caller, app::App& app, const std::string& card,
                            const Rect& area, const Rect& clip,
                            const std::optional<std::vector<Rect>>& holes) {
  // Held for the whole call, so another show or a hide cannot slip in between the separate
  // stretches that hold CARD.mu.
  std::lock_guard one(ONE_AT_A_TIME);
  auto origin = from_card_page(caller, app);
  if (!origin) return std::unexpected(origin.error());
  auto ref = valid_ref(card);
  if (!ref) return base::fail("That is not a card.");
  if (!valid_place(area) || !valid_place(clip)) return base::fail("That is not a place on the page.");
  // While the app quits, a valid request is answered as done and opens nothing.
  if (app.quitting) return {};
  auto shared = app.shared_from_this();

  bool same = false;
  {
    std::lock_guard lock(CARD.mu);
    auto& slot = CARD.slot;
    // Reference and origin must both match: "ab#12" on another server is another card.
    same = slot.card && slot.card->card == *ref && slot.card->origin == *origin;
    // A repeated show of the same card is a move: the pane, channels, mode and generation stay as
    // they are. Holes left out of the request clear the earlier ones.
    if (same) {
      slot.area = area;
      slot.clip = clip;
      slot.card->holes = holes.value_or(std::vector<Rect>{});
    }
  }
  if (same) {
    place(shared);
    return {};
  }

  // Comes before the helper check, so the earlier card is closed even when the new one is then
  // refused.
  close(shared, "another card");
  // With the background service keeping the helpers, the app keeps none.
  if (!front::BY_SERVICE.load() && !keeper_for(app, *origin)) return base::fail("{}", kNotRunByApp);
  // Threads and pane events of an earlier card carry the old number, fail slot.current(gen) and
  // drop out.
  const std::uint64_t gen = ++GEN;
  {
    std::lock_guard lock(CARD.mu);
    // Replacing the whole slot also forgets the old size, which makes the next term_resize count
    // as the first one and start the program.
    CARD.slot = Slot{.card = Card{.card = *ref,
                                  .origin = *origin,
                                  .holes = holes.value_or(std::vector<Rect>{}),
                                  .gen = gen},
                     .area = area,
                     .clip = clip};
  }
  app.log(fmt::format("term: {}: watching", *ref));
  place(shared);
  return {};
}

base::Status card_term_hide(const Caller& caller, app::App& app) {
  // Waits for a running card_term_show, so the close cannot land in the middle of it.
  std::lock_guard one(ONE_AT_A_TIME);
  if (auto origin = from_card_page(caller, app); !origin) return std::unexpected(origin.error());
  close(app.shared_from_this(), "the page took it away");
  return {};
}

base::Result<nlohmann::json> term_attach(const Caller& caller, Channel frames, Channel msgs) {
  if (auto ok = from_term_page(caller); !ok) return std::unexpected(ok.error());
  // What the page missed before it attached. It is gathered under the lock as one consistent state
  // and sent after the lock is released.
  std::vector<nlohmann::json> replay;
  PaneRef pane;
  nlohmann::json answer;
  {
    std::lock_guard lock(CARD.mu);
    auto& slot = CARD.slot;
    if (!slot.card) return base::fail("{}", kNoCard);
    auto& card = *slot.card;
    // A later attach replaces both channels, so a reloaded page takes over from the old one.
    // `msgs` is copied, not moved, because the replay below still needs it.
    card.frames = std::move(frames);
    card.msgs = msgs;
    replay.push_back({{"t", "mode"}, {"mode", mode_word(slot.stepped_in)}, {"card", card.card}});
    if (!card.title.empty()) replay.push_back({{"t", "title"}, {"title", card.title}});
    replay.push_back({{"t", "clip"}, {"area", rect_json(slot.area)}, {"clip", rect_json(slot.clip)}});
    // ended() keeps the exit message in the card, so a page that attaches after the end still
    // learns of it.
    if (card.exit) replay.push_back(*card.exit);
    pane = card.pane;
    // 0 columns and 0 rows mean that no size has been reported yet.
    answer = {{"card", card.card},
              {"mode", mode_word(slot.stepped_in)},
              {"cols", slot.size ? slot.size->first : 0},
              {"rows", slot.size ? slot.size->second : 0}};
  }
  for (const auto& message : replay) send_json(msgs, message);
  // A newly attached page holds no earlier frame that the next one could build on, so it needs a
  // whole one.
  if (pane) pane->redraw();
  return answer;
}

base::Status term_resize(const Caller& caller, app::App& app, std::uint16_t cols,
                         std::uint16_t rows) {
  // Out-of-range sizes are pulled in, not refused: 3 by 1000 becomes 10 by 300.
  cols = std::clamp<std::uint16_t>(cols, 10, 500);
  rows = std::clamp<std::uint16_t>(rows, 4, 300);
  if (auto ok = from_term_page(caller); !ok) return ok;
  bool first = false, stepped_in = false;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(CARD.mu);
    auto& slot = CARD.slot;
    if (!slot.card) return base::fail("{}", kNoCard);
    // True just when no size, pane or exit is known. Later resizes therefore do not start a second
    // program; restarts go through switch_mode.
    first = !slot.size && !slot.card->pane && !slot.card->exit;
    // Stored even while no pane exists: start_pane compares it with the size it spawned with and
    // resizes if they differ.
    slot.size = Size{cols, rows};
    stepped_in = slot.stepped_in;
    // Lets the starting thread notice that the card was replaced or switched before it got to run.
    gen = slot.card->gen;
  }
  if (first) {
    // The program starts off the loop's thread, so the window never waits for it.
    std::thread([app = app.shared_from_this(), gen, stepped_in] {
      start_pane(app, gen, stepped_in);
    }).detach();
    return {};
  }
  auto pane = live_pane(false);
  if (!pane) return std::unexpected(pane.error());
  (*pane)->resize(cols, rows);
  return {};
}

base::Status term_cell_px(const Caller& caller, std::uint16_t w, std::uint16_t h) {
  // Zero becomes 1 and large values are capped: 0 by 900 turns into 1 by 400.
  w = w == 0 ? 1 : std::min<std::uint16_t>(w, 200);
  h = h == 0 ? 1 : std::min<std::uint16_t>(h, 400);
  if (auto ok = from_term_page(caller); !ok) return ok;
  {
    std::lock_guard lock(CARD.mu);
    // Remembered for the next program too: start_pane applies it to each pane it stores. Without a
    // card nothing is kept, and live_pane gives the error.
    if (CARD.slot.card) CARD.slot.cell_px = Size{w, h};
  }
  auto pane = live_pane(false);
  if (!pane) return std::unexpected(pane.error());
  (*pane)->set_cell_px(w, h);
  return {};
}

base::Status term_write(const Caller& caller, const std::string& data) {
  vsl_term::stamp::at("app-write");
  if (auto ok = from_term_page(caller); !ok) return ok;
  PaneRef pane;
  {
    std::lock_guard lock(CARD.mu);
    auto& slot = CARD.slot;
    if (!slot.card) return base::fail("{}", kNoCard);
    if (!slot.stepped_in) return base::fail("{}", kStepIn);
    Card& card = *slot.card;
    // With no pane, a recorded exit is what tells an ended program from one still starting.
    if (!card.pane && card.exit) return base::fail("{}", kEnded);
    // Input over the limit is refused whole, never cut: with 65,530 bytes waiting, 10 more exceed
    // 65,536 and none are added. start_pane flushes the buffer and stores the pane under this same
    // lock, so keys land either in the buffer before the flush or in the pane after it.
    if (!card.pane) {
      // Stepped in and its program not up yet: the keys wait for it.
      if (card.early.size() + data.size() > kEarlyLimit) return base::fail("{}", kEarlyFull);
      card.early += data;
      return {};
    }
    pane = card.pane;
  }
  pane->write(data);
  return {};
}

base::Status term_paste(const Caller& caller, app::App& app, const std::optional<std::string>& text,
                        const std::optional<bool>& primary) {
  auto pane = checked(caller, true);
  if (!pane) return std::unexpected(pane.error());
  // Text sent by the page is pasted as it is, without touching the system clipboard.
  if (text) {
    (*pane)->paste(*text);
    return {};
  }
  // CARD.mu is not held here, so a slow clipboard does not block the other commands or the pane's
  // events.
  auto read = clip::get_text(primary.value_or(false) ? clip::Selection::Primary
                                                     : clip::Selection::Clipboard);
  if (!read) {
    app.log("term: paste: " + read.error());
    return std::unexpected(read.error());
  }
  // The pane may have been replaced while the clipboard answered.
  pane = checked(caller, true);
  if (!pane) return std::unexpected(pane.error());
  (*pane)->paste(*read);
  return {};
}

base::Result<bool> term_mouse(const Caller& caller, const MouseIn& ev) {
  // Having `held` at all makes a move a drag, even with the value 0.
  auto kind = mouse_kind(ev.kind, ev.held.has_value());
  if (!kind) return base::fail("Not a mouse report.");
  const bool wheel = *kind == input::MouseKind::WheelUp || *kind == input::MouseKind::WheelDown;
  // Wheel reports are accepted while watching; the other kinds need the person to have stepped in.
  auto pane = checked(caller, !wheel);
  if (!pane) return std::unexpected(pane.error());
  return (*pane)->mouse(input::MouseEvent{.col = ev.col,
                                          .row = ev.row,
                                          .kind = *kind,
                                          .held = ev.held.value_or(0),
                                          .button = ev.button,
                                          .shift = ev.shift,
                                          .alt = ev.alt,
                                          .ctrl = ev.ctrl});
}

// Allowed while watching. The step is limited to 10000 lines either way, the same figure as the
// scrollback start_pane asks for, so 50000 becomes 10000.
base::Status term_scroll(const Caller& caller, std::int32_t delta) {
  auto pane = checked(caller, false);
  if (!pane) return std::unexpected(pane.error());
  (*pane)->scroll(std::clamp(delta, -10000, 10000));
  return {};
}

base::Status term_select(const Caller& caller, const std::string& op, std::uint16_t col,
                         std::uint16_t row, bool right) {
  auto pane = checked(caller, true);
  if (!pane) return std::unexpected(pane.error());
  const auto side = right ? engine::Side::Right : engine::Side::Left;
  // Four words are matched by name; any other `op` starts a new simple selection and is not an
  // error.
  if (op == "extend")
    (*pane)->select_extend(col, row, side);
  else if (op == "clear")
    (*pane)->select_clear();
  else if (op == "word")
    (*pane)->select_start(col, row, side, engine::SelectionKind::Word);
  else if (op == "line")
    (*pane)->select_start(col, row, side, engine::SelectionKind::Lines);
  else
    (*pane)->select_start(col, row, side, engine::SelectionKind::Simple);
  return {};
}

base::Result<bool> term_copy(const Caller& caller, const std::optional<bool>& primary) {
  auto pane = checked(caller, true);
  if (!pane) return std::unexpected(pane.error());
  auto text = (*pane)->selection_text();
  // False means that nothing was selected and the clipboard was left alone; a clipboard failure is
  // an error instead.
  if (!text || text->empty()) return false;
  const auto which =
      primary.value_or(false) ? clip::Selection::Primary : clip::Selection::Clipboard;
  if (auto put = clip::set_text(std::move(*text), which); !put) return std::unexpected(put.error());
  return true;
}

base::Result<nlohmann::json> term_link(const Caller& caller, std::uint16_t col, std::uint16_t row,
                                       bool live) {
  auto pane = checked(caller, false);
  if (!pane) return std::unexpected(pane.error());
  // A link the pane itself reports at the cell wins. Without one, the screen's text is searched if
  // `live` is set; otherwise the answer is JSON null.
  if (auto link = (*pane)->link_at(col, row)) return term_links::link_json(link);
  if (!live) return nlohmann::json();
  // Takes the row before the column, the other way round from link_at.
  return term_links::plain_app_link((*pane)->screen_text(), row, col);
}

void term_focus(const Caller& caller, bool on) {
  // Has no answer to give, so a refused caller, a missing pane or mere watching makes it do
  // nothing.
  if (auto pane = checked(caller, true)) (*pane)->set_focused(on);
}

base::Status term_redraw(const Caller& caller) {
  auto pane = checked(caller, false);
  if (!pane) return std::unexpected(pane.error());
  (*pane)->redraw();
  return {};
}

void term_ack(const Caller& caller, std::uint32_t seq) {
  vsl_term::stamp::at("app-ack");
  // Counted before the checks, so ACKS includes acknowledgements that reach no pane.
  ++ACKS;
  // Accepted while watching as well, since the pane paces its frames by these.
  if (auto pane = checked(caller, false)) (*pane)->ack(seq);
}

base::Status term_step_in(const Caller& caller, app::App& app) {
  if (auto ok = from_term_page(caller); !ok) return ok;
  // Gives no result: with no card open nothing happens, and a program that fails to start is
  // reported as an exit message on the page's channel.
  switch_mode(app.shared_from_this(), true);
  return {};
}

base::Status term_leave(const Caller& caller, app::App& app) {
  if (auto ok = from_term_page(caller); !ok) return ok;
  // If the card is already watching but has no pane, this starts the watching program again.
  switch_mode(app.shared_from_this(), false);
  return {};
}

}  // namespace card_term
