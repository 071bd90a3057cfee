// ombrel-desktop: the desktop app's entry. It never runs the self-test.
#include "main/start.h"

int main(int argc, char** argv) { return desktop_main::start(argc, argv, false); }
