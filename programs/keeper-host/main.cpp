// vsl-keeper-host [--keeper-host] <dir> <id>   (config as JSON on stdin)
#include <cstdio>
#include <string>
#include <vector>

#include "keeper-host/config.h"
#include "keeper-host/host.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "--keeper-host") args.erase(args.begin());
  if (args.empty() || args.front() == "-h" || args.front() == "--help") {
    std::fputs("usage: vsl-keeper-host [--keeper-host] <dir> <id>   (config as JSON on stdin)\n", stderr);
    return 2;
  }
  if (args.front() == "--version") {
    std::printf("vsl-keeper-host %s\n", std::string(vsl_keeper_host::config::kVersion).c_str());
    return 0;
  }
  return vsl_keeper_host::host::run(args);
}
