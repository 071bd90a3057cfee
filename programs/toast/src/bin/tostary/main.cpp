// tostary: notification cards in a corner of the screen.
#include "bin/tostary/backend.h"
#include "bin/tostary/entry.h"

int main(int argc, char** argv) {
  return tostary::entry(argc, argv, tostary::install_backend);
}
