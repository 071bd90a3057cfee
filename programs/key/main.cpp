// ombrel-key: the keychain gatekeeper.
#include <string>
#include <vector>

#include "key/gatekeeper.h"

// Hands the arguments after the program name to `gatekeeper_main`; argc may be 0.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return key::gatekeeper_main(args);
}
