// tostary-recording: the program with the recording back end in place of the
// screen, for the tests of its run modes. Not shipped.
#include "bin/tostary/backend.h"
#include "bin/tostary/entry.h"
#include "recording_backend.h"

int main(int argc, char** argv) {
  return tostary::entry(argc, argv, [] { tostary::use_backend(new tostary::Recording()); });
}
