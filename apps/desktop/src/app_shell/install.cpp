/*
 * Passes function addresses to app::set_moves and app::set_chosen_helper, so modules below the
 * shell can call it without including its headers; the addresses are constant, so a repeated call
 * passes the same values.
 */
#include "app_shell/install.h"

#include "app/chosen_helper.h"
#include "app/moves.h"
#include "app_shell/chosen_helper.h"
#include "app_shell/links.h"
#include "app_shell/moves.h"

namespace app_shell {

void install() {
  app::set_moves(app::Moves{
      .move_to = &app_shell::move_to,
      .open_path = &app_shell::open_path,
      .open_path_on = &app_shell::open_path_on,
      .open_link = &app_shell::open_link,
      .after_overlay = &app_shell::after_overlay,
  });
  app::set_chosen_helper(app::ChosenHelper{
      .start = &app_shell::start_keeper,
      .stop = &app_shell::stop_keeper,
      .event = &app_shell::helper_event,
  });
}

}  // namespace app_shell
