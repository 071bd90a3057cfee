// tostary: notification cards in a corner of the screen.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "bin/tostary/args.h"
#include "bin/tostary/backend.h"
#include "bin/tostary/platform.h"
#include "bin/tostary/run_modes.h"
#include "protocol/session.h"

int main(int argc, char** argv) {
  // A failure on any thread ends the program with 101.
  std::set_terminate([] {
    std::fprintf(stderr, "tostary: panicked");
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
  auto request = tostary::parse_args(args);
  if (!request) {
    std::fprintf(stderr, "tostary: %s\n%s\n", request.error().c_str(), tostary::kUsage);
    return 2;
  }
  if (std::holds_alternative<tostary::Help>(*request)) {
    std::fputs(fmt::format("{}\n\n{}\n", tostary::kUsage, tostary::kHelp).c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<tostary::Version>(*request)) {
    std::fputs(fmt::format("tostary {}\n", toast::protocol::kVersion).c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<tostary::Serve>(*request))
    tostary::platform::run([] { tostary::serve(); }, tostary::install_backend);
  tostary::platform::run(
      [once = std::get<tostary::Once>(std::move(*request))]() mutable { tostary::once(std::move(once)); },
      tostary::install_backend);
}
