#include "app/chosen_helper.h"

#include <mutex>

namespace app {
namespace {

std::mutex mu;
ChosenHelper& current() {
  static ChosenHelper helper;
  return helper;
}

ChosenHelper chosen() {
  std::lock_guard lock(mu);
  return current();
}

void unset(const Shared& app, const char* what) {
  app->log(std::string("helper: nothing carries out ") + what + " yet");
}

}  // namespace

void set_chosen_helper(ChosenHelper h) {
  std::lock_guard lock(mu);
  current() = std::move(h);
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
