/*
 * Passes the servers screen's question or order about remote terminals to the server's helper. The
 * caller is checked at once, the slow request runs as blocking work, and each path through that
 * work ends in one resolve or reject.
 */
#include "bridge/remote_terminals.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "app/app.h"
#include "app/lookups.h"
#include "applog/applog.h"
#include "bridge/guards.h"

namespace bridge {

void remote_terminals(const desktop_main::Caller& caller, app::App& app, std::string origin,
                      std::optional<bool> on, desktop_main::Reply reply) {
  if (auto ok = from_screens(caller); !ok) return reply.reject(ok.error());
  // The work can outlive this call, so it holds the app by shared pointer and owns the origin and
  // the reply.
  app.blocking([shared = app.shared_from_this(), origin = std::move(origin), on,
                reply = std::move(reply)]() mutable {
    try {
      auto keeper = app::keeper_for(*shared, origin);
      if (!keeper) return reply.reject(kNoKeeper);
      nlohmann::json request{{"cmd", "remote-terminals"}};
      // Left out when only asking, so that a question changes nothing.
      if (on) request["on"] = *on;
      auto answer = keeper->request(std::move(request), std::chrono::seconds(20));
      if (!answer) return reply.reject(answer.error());
      if (on)
        shared->log(fmt::format("remote terminals: turned {} for {} on the Ombrels screen",
                                *on ? "on" : "off", applog::outside(origin)));
      auto at = answer->find("at");
      auto was = answer->find("on");
      // A missing or non-boolean "on" reads as false, and a missing "at" as null.
      reply.resolve({{"on", was != answer->end() && was->is_boolean() && was->get<bool>()},
                     {"at", at != answer->end() ? *at : nlohmann::json()}});
    } catch (const std::exception& e) {
      reply.reject(fmt::format("Asking about remote terminals failed: {}", e.what()));
    }
  });
}

}  // namespace bridge
