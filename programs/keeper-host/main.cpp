// vsl-keeper-host [--keeper-host] <dir> <id>   (config as JSON on stdin)
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keeper-host/config.h"
#include "keeper-host/host.h"

int main(int argc, char** argv) {
  // Blocks of a megabyte and more (a large frame read from a viewer, its
  // encoding) are mapped on their own and given back to the system when
  // freed. Left to itself the allocator raises this bound as such blocks come
  // and go, and then keeps what they held in the arena of the thread that
  // freed them: a host that connections sent large frames to would stay that
  // large for good.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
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
