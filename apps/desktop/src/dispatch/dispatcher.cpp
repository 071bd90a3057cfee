/*
 * Starts a bound command, inline for a sync one and through the executor for an async one, and
 * words two of the failure answers. Wrapping the call in a Reply first means a task dropped unrun
 * still answers.
 */
#include "dispatch/dispatcher.h"

#include <fmt/format.h>

namespace desktop_main {

std::string state_not_managed(std::string_view command) {
  return fmt::format(
      "state not managed for field `app` on command `{}`. You must call `.manage()` before using "
      "this command",
      command);
}

std::string body_failed(std::string_view command, std::string_view what) {
  return fmt::format("The command {} failed inside the app: {}", command, what);
}

void Dispatcher::start(std::size_t id, Runner run, std::unique_ptr<Call> call) const {
  Reply reply(std::move(call));
  if (kCommands[id].kind == Kind::Sync) return run(std::move(reply));
  runtime_.spawn([run, reply = std::move(reply)]() mutable { run(std::move(reply)); });
}

}  // namespace desktop_main
