/*
 * Sets up process-wide failure handling, parses the command line, and either answers at once or
 * hands over to the event loop. Bad arguments, help and version return a status before the back
 * end is installed, so they need no display.
 */
#include "bin/tostary/entry.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "bin/tostary/args.h"
#include "bin/tostary/platform.h"
#include "bin/tostary/run_modes.h"
#include "protocol/session.h"

namespace tostary {

int entry(int argc, char** argv, std::function<void()> install) {
  // A failure on any thread ends the program with 101.
  std::set_terminate([] {
    std::fprintf(stderr, "tostary: panicked");
    // There is an exception to describe only if one led here; a bare std::terminate prints just
    // the first words. _Exit then skips static destructors, which other threads might still depend
    // on.
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        std::fprintf(stderr, ": %s", x.what());
      } catch (...) {
      }
    }
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::_Exit(101);
  });
  // A reader that goes away must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(base::utf8::sanitize(argv[i]));
  auto request = parse_args(args);
  if (!request) {
    std::fprintf(stderr, "tostary: %s\n%s\n", request.error().c_str(), kUsage);
    return 2;
  }
  if (std::holds_alternative<Help>(*request)) {
    std::fputs(fmt::format("{}\n\n{}\n", kUsage, kHelp).c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<Version>(*request)) {
    std::fputs(fmt::format("tostary {}\n", toast::protocol::kVersion).c_str(), stdout);
    return 0;
  }
  // platform::run never returns, so the std::get below is reached only when the request holds a
  // Once.
  if (std::holds_alternative<Serve>(*request)) platform::run([] { serve(); }, install);
  platform::run([card = std::get<Once>(std::move(*request))]() mutable { once(std::move(card)); },
                install);
}

}  // namespace tostary
