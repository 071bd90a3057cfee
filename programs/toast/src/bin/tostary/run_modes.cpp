/*
 * Runs a card session on the input thread, either fed by JSON lines or for a single card. Session
 * events reach a shared sink that turns them into output lines. Neither mode returns: serve drains
 * its output and exits, while the one-card mode waits for the output side to end the process.
 */
#include "bin/tostary/run_modes.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "bin/tostary/backend.h"
#include "bin/tostary/out.h"
#include "config/config.h"
#include "protocol/session.h"

namespace tostary {

using namespace toast::protocol;

void serve() {
  WAITS = true;
  // Events that can no longer reach the reader end the session as a failure.
  Out out = writer(1, 1);
  auto sink = std::make_shared<const std::function<void(Event)>>(
      [out](Event e) { out.line(e.to_line()); });
  Session session(toast::config::Config{}, sink, backend());
  out.line(Session::ready().to_line());

  FdReader reader(0);
  for (;;) {
    ReadLine line = read_line(reader, kLineLimit);
    if (line.kind == ReadLine::Kind::End) break;
    if (line.kind == ReadLine::Kind::Error) {
      std::fprintf(stderr, "tostary: reading stdin: %s\n", std::strerror(line.error));
      break;
    }
    if (line.kind == ReadLine::Kind::TooLong) {
      (*sink)(Event::error(fmt::format("line longer than {} bytes", kLineLimit), line.bytes));
      continue;
    }
    if (line.bytes.find_first_not_of(" \t\n\f\r") == std::string::npos) continue;
    auto command = parse(line.bytes);
    if (!command) {
      (*sink)(Event::error(command.error(), line.bytes));
      continue;
    }
    auto outcome = session.run(std::move(*command));
    if (!outcome) {
      Event e = Event::error(outcome.error().message, line.bytes);
      std::get<Error>(e.value).id = outcome.error().id;
      (*sink)(std::move(e));
      continue;
    }
    // A true outcome ends the session; false goes on to the next line.
    if (*outcome) break;
  }
  out.exit_soon();
}

void once(Once request) {
  Out out = writer();
  auto sink = std::make_shared<const std::function<void(Event)>>([out](Event e) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Only these final events end the process with 0. An error ends it, with 1, only if its
          // message starts with "not shown"; other errors are just printed.
          if constexpr (std::is_same_v<T, ActionEvent> || std::is_same_v<T, Click> ||
                        std::is_same_v<T, Dismiss>) {
            out.line_then_exit(e.to_line(), 0);
          } else if constexpr (std::is_same_v<T, Error>) {
            if (v.message.starts_with("not shown")) out.line_then_exit(e.to_line(), 1);
            else out.line(e.to_line());
          }
        },
        e.value);
  });
  Session session(toast::config::Config{}, sink, backend());

  std::vector<Command> commands;
  if (request.app_name) {
    ConfigureCmd c;
    c.app_name = request.app_name;
    commands.emplace_back(std::move(c));
  }
  if (request.corner) {
    OptionsCmd c;
    c.corner = request.corner;
    commands.emplace_back(std::move(c));
  }
  // The post goes last so that the app name and corner are already set when the card is made.
  commands.emplace_back(std::move(request.post));
  bool failed = false;
  for (Command& c : commands) {
    auto outcome = session.run(std::move(c));
    if (outcome) continue;
    std::string message = outcome.error().message;
    // The sink decides by this prefix, so without it a failed command would print an error and
    // leave the process running.
    if (!message.starts_with("not shown")) message = "not shown: " + message;
    Event e = Event::error(message);
    std::get<Error>(e.value).id = outcome.error().id;
    (*sink)(std::move(e));
    failed = true;
    break;
  }

  if (!failed && request.with_parent) {
    char buf[4096];
    // The bytes are discarded; only the end of input, or a read error other than an interruption,
    // matters. The cards are then closed through the session.
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    for (const std::string& id : session.ids()) session.run(CloseCmd{id});
  }
  // Returning would destroy the session while its card may still be up, so the thread sleeps until
  // the process ends.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace tostary
