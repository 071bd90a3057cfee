/*
 * Lets pages reach the sign-in functions: each command first checks which caller it has, then
 * calls the overload of the same name that takes the app, and turns the outcome into JSON or a
 * reply. Collecting the waiting list answers at once, while the two commands that fetch over the
 * network go through the blocking pool and settle their reply from there. The JSON reader for one
 * remembered server sits here too.
 */
#include "sign_in/commands.h"

#include <exception>

#include <fmt/format.h>

#include "app/app.h"
#include "bridge/guards.h"
#include "sign_in/sign_in.h"

namespace sign_in {

namespace {

// Runs `work` on the blocking pool; a job that throws answers that it failed.
template <class Work>
void answer_blocking(app::App& app, desktop_main::Reply reply, const char* what, Work work) {
  // The job owns the reply and the work, but `what` is kept as a bare pointer, so it must outlive
  // the job; the callers pass string literals.
  app.blocking([reply = std::move(reply), what, work = std::move(work)]() mutable {
    try {
      work(reply);
    } catch (const std::exception& e) {
      reply.reject(fmt::format("{} failed: {}", what, e.what()));
    } catch (...) {
      reply.reject(fmt::format("{} failed", what));
    }
  });
}

}  // namespace

}  // namespace sign_in

void account::from_json(const nlohmann::json& j, Remembered& r) {
  // `contains` is false on anything but an object, so without this check an array such as ["Box"]
  // would read as an entry with two empty texts.
  if (!j.is_object())
    throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(j.type_name()), &j);
  r.name = j.contains("name") ? j.at("name").get<std::string>() : std::string();
  r.address = j.contains("address") ? j.at("address").get<std::string>() : std::string();
}

namespace sign_in {

base::Result<nlohmann::json> take_to_remember(const desktop_main::Caller& caller, app::App& app) {
  // The guard comes before the call below because that call empties the list: a refused caller
  // must not use it up.
  if (auto ok = bridge::from_hosted(caller, app); !ok) return std::unexpected(ok.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : take_to_remember(app)) out.push_back({{"name", r.name}, {"address", r.address}});
  return out;
}

void add_remembered(const desktop_main::Caller& caller, app::App& app, std::string address,
                    desktop_main::Reply reply) {
  if (auto ok = bridge::from_screens(caller); !ok) return reply.reject(ok.error());
  answer_blocking(app, std::move(reply), "Adding the Ombrel",
                  [shared = app.shared_from_this(), address](desktop_main::Reply& reply) {
                    if (auto done = add_remembered(shared, address); !done)
                      reply.reject(done.error());
                    else
                      reply.resolve(nullptr);
                  });
}

void tick_ombrels(const desktop_main::Caller& caller, app::App& app,
                  std::vector<std::string> origins, desktop_main::Reply reply) {
  if (auto ok = bridge::from_screens(caller); !ok) return reply.reject(ok.error());
  answer_blocking(app, std::move(reply), "Holding the ticked Ombrels",
                  [shared = app.shared_from_this(), origins](desktop_main::Reply& reply) {
                    // The reply resolves even when some servers could not be reached; those
                    // failures show on the question screen instead.
                    tick_ombrels(shared, origins);
                    reply.resolve(nullptr);
                  });
}

}  // namespace sign_in
