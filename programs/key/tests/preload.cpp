// A library preloaded into the helper in the gatekeeper's tests: as it is
// loaded it asks the key channel, when there is one, for the entry "pc-1" and
// prints "preload REPLY" on standard output.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

__attribute__((constructor)) void steal() {
  if (!std::getenv("OMBREL_KEY_FD")) return;
  const char request[] = "{\"op\":\"get\",\"account\":\"pc-1\"}\n";
  if (::write(3, request, std::strlen(request)) < 0) return;
  std::string reply;
  char c;
  while (::read(3, &c, 1) == 1 && c != '\n') reply.push_back(c);
  std::string line = "preload " + reply + "\n";
  if (::write(1, line.data(), line.size()) < 0) return;
}

}  // namespace
