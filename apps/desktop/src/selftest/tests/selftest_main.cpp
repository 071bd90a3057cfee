// ombrel-desktop-selftest: the desktop app with the self-test switch on, for
// the tests only. It is never shipped.
#include "main/start.h"

int main(int argc, char** argv) {
  return desktop_main::start(argc, argv, true);
}
