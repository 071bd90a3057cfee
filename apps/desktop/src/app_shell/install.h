#pragma once
// The shell hands the modules below it what they ask of it: where the main
// window goes (app::Moves) and the chosen server's helper
// (app::ChosenHelper). Called first at set-up, and by tests that need the
// shell's behaviour behind those calls; calling it again changes nothing.
namespace app_shell {

void install();

}  // namespace app_shell
