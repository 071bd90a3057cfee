/*
 * Carries out parsed commands against the backend, reports through the sink and reads raw input
 * lines from a file descriptor. run dispatches on the command type and hands cards to post, which
 * settles everything that can be refused before it builds the note. The note's callbacks share one
 * Tracker, and a serial number recorded in live_ ties an id to one particular post. live_ is also
 * given to each Tracker and is read and changed here only under its mutex.
 */
#include "protocol/session.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "protocol/apply.h"
#include "protocol/thumbnail.h"
#include "text/text.h"

namespace toast::protocol {

Session::Session(config::Config config, Sink sink, Backend& backend)
    : config_(std::move(config)), sink_(std::move(sink)), backend_(backend) {
  // Gives the backend its configuration before the first command can reach it.
  backend_.configure(config_);
}

Event Session::ready() {
  return Event{Ready{kVersion, 1, "macos", true}};
}

std::vector<std::string> Session::ids() const {
  std::lock_guard lock(live_->mu);
  std::vector<std::string> out;
  for (const auto& e : live_->entries) out.push_back(e.first);
  return out;
}

// The result is true for QuitCmd alone, false for other commands that were carried out, and a
// Failure for a refused one.
Outcome Session::run(Command command) {
  return std::visit(
      [&](auto&& cmd) -> Outcome {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, ConfigureCmd>) {
          auto next = apply(cmd, config_);
          if (!next) return std::unexpected(Failure{next.error(), std::nullopt});
          // Replaced only once apply has succeeded, so a refused command leaves the previous
          // configuration in force.
          config_ = std::move(*next);
          backend_.configure(config_);
        } else if constexpr (std::is_same_v<T, OptionsCmd>) {
          auto next = apply(cmd, backend_.options());
          if (!next) return std::unexpected(Failure{next.error(), std::nullopt});
          doing::Reset closing({Doing::What::Closing, 0});
          backend_.set_options(*next);
        } else if constexpr (std::is_same_v<T, PostCmd>) {
          return post(std::move(cmd));
        } else if constexpr (std::is_same_v<T, CloseCmd>) {
          // post cuts ids to 128 as well, so a longer id has to be cut here to match its card.
          std::string id = text::bound(cmd.id, 128);
          doing::Reset closing({Doing::What::Closing, 0});
          backend_.close(id);
        } else if constexpr (std::is_same_v<T, DismissAllCmd>) {
          backend_.dismiss_all();
        } else if constexpr (std::is_same_v<T, ListCmd>) {
          emit(Event{Cards{ids()}});
        } else {
          return true;
        }
        return false;
      },
      std::move(command));
}

Outcome Session::post(PostCmd cmd) {
  std::string id = cmd.id ? text::bound(text::trim(*cmd.id), 128) : std::string();
  // Covers both a missing id and one that is blank after trimming. The number is used up even if
  // the post is refused further down.
  if (id.empty()) id = "auto-" + std::to_string(++last_auto_id_);
  auto refuse = [&](std::string message) {
    return std::unexpected(Failure{std::move(message), id});
  };

  std::string title = text::bound(text::trim(cmd.title), 256);
  std::string body = text::bound(text::trim(cmd.body), 2048);
  if (title.empty() && body.empty()) return refuse("post: a title or a body is needed");

  std::optional<std::pair<std::uint32_t, std::uint32_t>> accent;
  if (cmd.accent) {
    auto pair = cmd.accent->parse();
    if (!pair) return refuse(pair.error());
    accent = *pair;
  }

  const note::Options options = backend_.options();
  if (!options.enabled) return refuse("not shown: cards are off (set_options enabled)");
  if (auto why = backend_.why_not_shown()) return refuse(std::move(*why));

  std::optional<note::Image> thumbnail;
  if (cmd.thumbnail && !cmd.thumbnail->empty()) {
    if (text::length(*cmd.thumbnail) > 4096) {
      // A thumbnail problem is only reported. Unlike the refusals above it does not stop the post,
      // and the card goes out without an image.
      emit(Event{Error{"thumbnail: path too long", id, std::nullopt}});
    } else if (auto image = load_thumbnail(*cmd.thumbnail)) {
      thumbnail = std::move(*image);
    } else {
      emit(Event{Error{text::bound(image.error(), 400), id, std::nullopt}});
    }
  }

  // Taken after the last possible refusal, so each serial belongs to a note that is really handed
  // to the backend.
  const std::uint64_t serial = ++last_serial_;
  auto tracker = std::make_shared<Tracker>(id, sink_, live_, serial);
  auto callback = [](std::function<void()> f) {
    return std::make_shared<const std::function<void()>>(std::move(f));
  };

  note::Note note;
  note.id = id;
  note.title = std::move(title);
  note.body = std::move(body);
  // Actions after the second are ignored. A blank id becomes the index and a blank label becomes
  // the id, so a second action with both blank gets "1" for each.
  for (std::size_t i = 0; i < cmd.actions.size() && i < 2; ++i) {
    std::string action_id = text::bound(text::trim(cmd.actions[i].id), 128);
    if (action_id.empty()) action_id = std::to_string(i);
    std::string label = text::bound(text::trim(cmd.actions[i].label), 64);
    if (label.empty()) label = text::bound(action_id, 64);
    note.actions.push_back({std::move(label), callback([tracker, action_id] {
                              tracker->resolve(Event{ActionEvent{tracker->id(), action_id}});
                            })});
  }
  if (cmd.clickable.value_or(true))
    note.on_click = callback([tracker] { tracker->resolve(Event{Click{tracker->id()}}); });
  note.on_dismiss = callback([tracker] {
    tracker->resolve(Event{Dismiss{tracker->id(), How::User}});
  });
  // The cast relies on note::Kind using the same numbers as KindName.
  note.kind = static_cast<note::Kind>(cmd.kind.value_or(KindName::Info));
  note.accent = accent;
  note.sticky = cmd.sticky;
  // The cap of 86,400,000 ms is 24 hours. It is applied while the value is still unsigned, so a
  // huge number cannot turn negative in the conversion.
  note.timeout =
      std::chrono::milliseconds(std::min<std::uint64_t>(cmd.timeout_ms.value_or(0), 86'400'000));
  // An absent value does not compare equal to false, so only an explicit false silences the note.
  note.silent = cmd.sound == false;
  note.thumbnail = std::move(thumbnail);
  // Kept any longer, this local reference would hold the tracker alive even if the backend dropped
  // the note and its callbacks during the call.
  tracker.reset();  // the note's callbacks own the tracker from here on

  {
    std::lock_guard lock(live_->mu);
    // Recorded before the backend gets the note, so the entry exists by the time any callback can
    // run. The lock is released again before the backend is called.
    live_->record(id, serial);
  }

  // The command's confetti choice holds for this card only: the options are swapped around the
  // post and then put back. Nothing is swapped when the choice equals the current setting.
  const bool wrap = cmd.confetti && *cmd.confetti != options.confetti;
  {
    doing::Reset posting({Doing::What::Posting, serial});
    if (wrap) {
      note::Options changed = options;
      changed.confetti = *cmd.confetti;
      backend_.set_options(changed);
    }
    backend_.post(std::move(note));
    if (wrap) backend_.set_options(options);
  }

  bool still;
  {
    std::lock_guard lock(live_->mu);
    // The entry may have changed during the backend call. The posted event goes out only if the id
    // still carries this serial.
    still = live_->serial_of(id) == serial;
  }
  if (still) emit(Event{Posted{id}});
  return false;
}

// Returns unread bytes if there are some and calls read only when the buffer is used up. An empty
// view means end of input. The view points into buf_, so it has to be used before the next read
// overwrites it.
std::expected<std::string_view, int> FdReader::fill() {
  if (at_ < end_) return std::string_view(buf_.data() + at_, end_ - at_);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
    return std::string_view(buf_.data(), end_);
  }
}

// Reads up to the next newline, across as many buffer fills as that takes. With a limit of 4,
// `abcdefg` comes back as `abcd` marked TooLong, and the rest of the line is consumed so that the
// next call starts on a new line.
ReadLine read_line(FdReader& reader, std::size_t limit) {
  ReadLine out;
  bool too_long = false, read_any = false;
  for (;;) {
    auto bytes = reader.fill();
    if (!bytes) return ReadLine{ReadLine::Kind::Error, {}, bytes.error()};
    if (bytes->empty()) {
      // Input that ends without a newline still yields its last line. End is returned only when
      // this call has read nothing.
      if (!read_any) return ReadLine{ReadLine::Kind::End, {}, 0};
      break;
    }
    read_any = true;
    std::size_t nl = bytes->find('\n');
    std::string_view chunk = bytes->substr(0, nl);
    if (!too_long) {
      // Cannot wrap around, because out.bytes never grows beyond the limit.
      std::size_t room = limit - out.bytes.size();
      if (chunk.size() <= room) {
        out.bytes.append(chunk);
      } else {
        out.bytes.append(chunk.substr(0, room));
        too_long = true;
      }
    }
    reader.consume(chunk.size() + (nl != std::string_view::npos ? 1 : 0));
    if (nl != std::string_view::npos) break;
  }
  if (!out.bytes.empty() && out.bytes.back() == '\r') out.bytes.pop_back();
  out.kind = too_long ? ReadLine::Kind::TooLong : ReadLine::Kind::Line;
  return out;
}

}  // namespace toast::protocol
