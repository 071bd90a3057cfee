#pragma once
// Bodies of page commands that wait on a helper, a keeper host or a pause
// run on the run-time's blocking pool, so that a few of them at once cannot
// take every task worker from the other async commands.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/app.h"
#include "dispatch/call.h"
#include "dispatch/wrapper.h"

namespace kept {

// Runs `work` on the blocking pool and answers the command with what it
// gives; the app stays alive until it has answered.
template <class Work>
void answer_on_blocking(app::App& app, desktop_main::Reply reply, Work work) {
  app.blocking([keep = app.shared_from_this(), reply = std::move(reply), work = std::move(work)]() mutable {
    try {
      desktop_main::wrap::answer(reply, work());
    } catch (const std::exception& e) {
      reply.reject(std::string("The terminal work failed: ") + e.what());
    }
  });
}

}  // namespace kept
