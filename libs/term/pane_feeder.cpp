#include "term/pane_feeder.h"

#include <algorithm>
#include <filesystem>
#include <type_traits>

#include <fmt/format.h>

#include "base/utf8.h"
#include "term/pane_shared.h"

namespace vsl_term::pane {
namespace {

// The label of an image line: the first 200 characters of its name, with
// control characters left out so the label stays on its one line.
std::string label(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 200;) {
    auto c = static_cast<unsigned char>(name[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    len = std::min(len, name.size() - i);
    bool control = c < 0x20 || c == 0x7F ||
                   (c == 0xC2 && len == 2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
    if (!control) {
      out.append(name.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

}  // namespace

void hold_placements(Shared& s) {
  std::lock_guard lock(s.images_mu);
  s.outs_pending = true;
}

Feeder::Feeder(Shared& s, std::unique_lock<std::mutex>& engine_lock,
               std::vector<engine::EngineEvent>& events)
    : s_(s), engine_(*s.engine), engine_lock_(engine_lock), events_(events) {}

void Feeder::text(std::string_view bytes) {
  engine_.feed(bytes, events_);
}

void Feeder::event(protocols::ProtoEvent e) {
  std::visit(
      [&](auto&& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, protocols::Notice>)
          outs.emplace_back(out::Notice{std::move(v)});
        else if constexpr (std::is_same_v<T, protocols::ev::NoticeClose>)
          outs.emplace_back(out::NoticeClose{std::move(v.id)});
        else if constexpr (std::is_same_v<T, protocols::ev::NoticeAlive>)
          outs.emplace_back(out::NoticeAlive{std::move(v.id)});
        else if constexpr (std::is_same_v<T, protocols::ev::Progress>)
          outs.emplace_back(out::Progress{v.state, v.percent});
        else if constexpr (std::is_same_v<T, protocols::ev::Reply>)
          events_.push_back(engine::EngineEvent::reply(std::move(v.text)));
        else if constexpr (std::is_same_v<T, protocols::ev::InlineFile>) {
          if (auto file = images::parse_iterm_file(v.payload))
            inline_image(std::move(file->name), std::nullopt, std::move(file->data));
        } else if constexpr (std::is_same_v<T, protocols::ev::ImagePath>) {
          image_path(v.path);
        } else if constexpr (std::is_same_v<T, protocols::ev::Kitty>) {
          kitty(std::move(v.command));
        }
      },
      e);
}

void Feeder::send(const images::Changes& changes) {
  if (!changes.dropped.empty()) outs.emplace_back(out::ImageDrop{changes.dropped});
}

void Feeder::place(const images::Place& p) {
  end_sync();
  const bool alt = engine_.alt_screen();
  const engine::CellPos at = engine_.cursor();
  {
    std::lock_guard lock(s_.images_mu);
    if (!s_.images.has_kitty(p.id)) return;  // no mark for an image that is not there
    std::uint32_t mark = 0;
    if (!alt) {
      mark = ++s_.next_mark;
      engine_.mark_cursor(mark);
    }
    s_.images.kitty_place(p.id, p, !alt, mark, at.col, at.row);
  }
  if (s_.keeper && !p.keep_cursor) below_image(p, at);
}

// Keeper build: the cursor goes to the image's last row, just right of it,
// as the program drew it there itself.
void Feeder::below_image(const images::Place& p, engine::CellPos at) {
  const std::uint32_t down = std::min<std::uint32_t>(p.rows > 0 ? p.rows - 1 : 0, 65'535);
  const std::uint32_t width = engine_.size().cols;
  const std::uint32_t col = std::min<std::uint32_t>(at.col + p.cols, width > 0 ? width - 1 : 0) + 1;
  engine_.feed(std::string(down, '\n') + fmt::format("\x1b[{}G", col), events_);
}

void Feeder::inline_image(std::string name, std::optional<std::string> path, std::string data) {
  if (engine_.alt_screen()) return;
  auto size = images::pixel_size(data);
  if (!size) return;
  end_sync();
  if (engine_.cursor().col != 0) engine_.feed("\r\n", events_);
  const std::uint32_t px = s_.cell_px;
  const auto cells =
      images::fit_cells(size->first, size->second, px >> 16, px & 0xFFFF, engine_.size().cols);
  engine_.feed("img " + label(name) + "\r\n", events_);
  images::Changes changes;
  std::uint32_t number;
  {
    std::lock_guard lock(s_.images_mu);
    std::uint32_t mark = ++s_.next_mark;
    engine_.mark_cursor(mark);
    number = s_.images.add_inline(path ? *path : name, mark, cells.cols, cells.rows, changes);
  }
  std::string blank;  // the rows the picture covers, below the label
  for (std::uint32_t i = 0; i < cells.rows; ++i) blank += "\r\n";
  engine_.feed(blank, events_);
  send(changes);
  outs.emplace_back(out::Image{{number, std::move(name), std::move(path), 100, size->first,
                                size->second, false, std::move(data)}});
}

void Feeder::end_sync() {
  if (engine_.sync_deadline()) engine_.stop_sync(events_);
}

// A file named by the program. Finding and reading it happens without the
// engine lock, so a slow disk does not hold up frames or the owner's calls;
// only this thread feeds the engine, so the screen mode cannot change meanwhile.
void Feeder::image_path(std::string_view text) {
  if (engine_.alt_screen()) return;
  std::optional<std::filesystem::path> base;
  {
    std::lock_guard lock(s_.shell_mu);
    if (!s_.shell.cwd.empty()) base = s_.shell.cwd;
  }
  if (!base && s_.start_cwd) base = *s_.start_cwd;
  std::optional<std::filesystem::path> home;
  if (auto h = home_dir()) home = *h;
  if (!outs.empty()) hold_placements(s_);  // a frame may be built meanwhile
  engine_lock_.unlock();
  std::optional<std::string> data;
  auto found = images::resolve_path(base, home, text);
  if (found) data = images::read_image_file(*found);
  engine_lock_.lock();
  if (!data) return;
  std::string shown = base::utf8::sanitize(found->string());
  inline_image(shown, shown, std::move(*data));
}

void Feeder::kitty(images::Kitty command) {
  if (auto* t = std::get_if<images::Transmit>(&command)) {
    images::Changes changes;
    std::uint32_t number;
    {
      std::lock_guard lock(s_.images_mu);
      number = s_.images.kitty_image(t->id, t->width, t->height, changes);
    }
    send(changes);
    // An encoded image's size is its header's, not what the program said:
    // the page bounds its pixels by this size before the browser decodes it,
    // and refuses an encoded image whose size could not be read (0 × 0).
    // A compressed one is inflated only as far as its header.
    std::uint32_t w = t->width, h = t->height;
    if (t->format == 100) {
      auto size = t->compressed ? images::compressed_pixel_size(t->data) : images::pixel_size(t->data);
      w = size ? size->first : 0;
      h = size ? size->second : 0;
    }
    outs.emplace_back(out::Image{{number, fmt::format("kitty {}", t->id), std::nullopt, t->format,
                                  w, h, t->compressed, std::move(t->data)}});
    if (t->display) place(*t->display);
  } else if (auto* p = std::get_if<images::Place>(&command)) {
    place(*p);
  } else if (auto* d = std::get_if<images::Delete>(&command)) {
    images::Changes changes;
    {
      std::lock_guard lock(s_.images_mu);
      s_.images.kitty_delete(d->by_id, d->id, changes);
    }
    send(changes);
  }
}

}  // namespace vsl_term::pane
