/*
 * Each call copies the function set out of one process-wide port and tests just the slot it needs,
 * so a partly filled set still works for its filled slots.
 */
#include "app/chosen_helper.h"

#include <utility>

#include "app/port.h"

namespace app {
namespace {

Port<ChosenHelper>& port() {
  // Built on first use, so callers do not depend on static initialization order.
  static Port<ChosenHelper> port;
  return port;
}

ChosenHelper chosen() {
  return port().get();
}

void unset(const Shared& app, const char* what) {
  app->log(std::string("helper: nothing carries out ") + what + " yet");
}

}  // namespace

void set_chosen_helper(ChosenHelper h) {
  port().set(std::move(h));
}

void start_keeper(const Shared& app) {
  if (auto f = chosen().start) return f(app);
  unset(app, "a start");
}

void stop_keeper(const Shared& app) {
  if (auto f = chosen().stop) return f(app);
  unset(app, "a stop");
}

void helper_event(const Shared& app, const nlohmann::json& value) {
  if (auto f = chosen().event) return f(app, value);
  unset(app, "a helper's event");
}

}  // namespace app
