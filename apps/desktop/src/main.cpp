// ombrel-desktop: the desktop app's entry.
#include <cstdio>
#include <string_view>

#include "identity/identity.h"

int main(int argc, char** argv) {
  // Nothing may run before the Ombrel home is known: every folder of the app
  // derives from it.
  auto home = identity::ombrel_home();
  if (!home) {
    std::fprintf(stderr, "%s\n", home.error().c_str());
    return 2;
  }
  bool hidden = false;
  for (int i = 1; i < argc; ++i) hidden = hidden || std::string_view(argv[i]) == "--hidden";
  (void)hidden;  // read by the window set-up, which arrives with the window shell
  return 0;
}
