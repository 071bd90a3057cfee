/*
 * Each request copies the whole function set from one process-wide port, then calls the slot it
 * needs or logs that the slot is empty. Slots are tested one by one, so one may work while another
 * still logs.
 */
#include "app/moves.h"

#include <utility>

#include "app/port.h"

namespace app {
namespace {

Port<Moves>& port() {
  static Port<Moves> port;
  return port;
}

Moves moves() {
  return port().get();
}

void unset(const Shared& app, const char* what) {
  app->log(std::string("moves: nothing carries out ") + what + " yet");
}

}  // namespace

void set_moves(Moves m) {
  port().set(std::move(m));
}

void move_to(const Shared& app, const std::string& origin, const std::optional<std::string>& path) {
  // `f` owns its copy of the function, so a set_moves on another thread cannot destroy it during
  // the call.
  if (auto f = moves().move_to) return f(app, origin, path);
  unset(app, "a move");
}

void open_path(const Shared& app, const std::string& path) {
  if (auto f = moves().open_path) return f(app, path);
  unset(app, "opening a path");
}

void open_path_on(const Shared& app, const std::string& origin, const std::string& path) {
  if (auto f = moves().open_path_on) return f(app, origin, path);
  unset(app, "opening a path");
}

void open_link(const Shared& app, std::string_view link) {
  if (auto f = moves().open_link) return f(app, link);
  unset(app, "a link");
}

void after_overlay(const Shared& app) {
  if (auto f = moves().after_overlay) return f(app);
  unset(app, "leaving an overlay");
}

}  // namespace app
