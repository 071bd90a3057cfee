/*
 * Serves the two page requests about the servers list. Each command settles on the calling thread
 * who is asking and rejects a caller it does not accept there, then passes its reply to a job on
 * the blocking pool, where listing may wait seconds for helpers. The job holds a shared pointer to
 * the app, so the app outlives the work however long it takes.
 */
#include "ombrels/commands.h"

#include <exception>

#include "app/app.h"
#include "bridge/guards.h"
#include "ombrels/list.h"
#include "ombrels/remove.h"

namespace ombrels {
namespace {

// Runs `work` on the blocking pool and answers its value; a job that throws
// answers that the work failed.
template <class Work>
void answer_blocking(app::App& app, desktop_main::Reply reply, const char* what, Work work) {
  app.blocking([reply = std::move(reply), what, work = std::move(work)]() mutable {
    try {
      // The job gets the reply by reference, so it is still here to be rejected when the job
      // throws.
      work(reply);
    } catch (const std::exception& e) {
      reply.reject(fmt::format("{} failed: {}", what, e.what()));
    } catch (...) {
      reply.reject(fmt::format("{} failed", what));
    }
  });
}

}  // namespace

void ombrels(const desktop_main::Caller& caller, app::App& app, desktop_main::Reply reply) {
  std::optional<std::string> page;
  if (auto origin = bridge::page_origin(caller, app)) {
    // An origin marks the caller as a server's page; only a caller without one has to prove that
    // it is one of the app's own screens.
    page = std::move(*origin);
  } else if (auto screens = bridge::from_screens(caller); !screens) {
    return reply.reject(screens.error());
  }
  answer_blocking(app, std::move(reply), "Listing the Ombrels",
                  [shared = app.shared_from_this(), page](desktop_main::Reply& reply) {
                    // Only server pages have running helpers asked afresh; the app's own screens
                    // take the remembered organisations and wait for no helper's answer.
                    auto views = list(*shared, page.has_value());
                    if (!page) {
                      if (auto old = old_first_view(*shared)) views.push_back(std::move(*old));
                    }
                    nlohmann::ordered_json out = nlohmann::ordered_json::array();
                    for (auto& v : views) {
                      if (page) {
                        // A server page learns no work or folder counts, and for servers other
                        // than its own neither the helper's state nor the computer.
                        v.here = v.origin == *page;
                        v.working = 0;
                        v.folders = 0;
                        if (!v.here) {
                          v.helper.clear();
                          v.computer.reset();
                        }
                      }
                      out.push_back(to_json(v));
                    }
                    reply.resolve(nlohmann::json::parse(out.dump()));
                  });
}

void remove_ombrel(const desktop_main::Caller& caller, app::App& app, std::string origin,
                   std::optional<std::string> next, desktop_main::Reply reply) {
  if (auto screens = bridge::from_screens(caller); !screens) return reply.reject(screens.error());
  answer_blocking(app, std::move(reply), "Removing the Ombrel",
                  [shared = app.shared_from_this(), origin = std::move(origin),
                   next = std::move(next)](desktop_main::Reply& reply) {
                    if (auto done = remove(shared, origin, next); !done)
                      reply.reject(done.error());
                    else
                      reply.resolve(nullptr);
                  });
}

}  // namespace ombrels
