#pragma once
// Looking at keeper hosts over their sockets. A look connects as a control
// client and takes the host's hello, within the client's bound for that; many
// looks run at once, so a host slow to answer holds up no other. Only what
// shows a host ended counts as ended (no host listens at the socket, or its
// shell has exited): a host that has not answered in time, such as a stopped
// or very busy one, is only that, and is looked at again later.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kept {

struct Probed {
  enum class Is { Alive, Gone, Silent };
  Is is = Is::Silent;
  nlohmann::json hello;  // Alive: the host's hello, as received
  std::string words;     // Gone and Silent: what was found, as the log says it
  bool unheard = false;  // Gone because nothing listens at the socket: its files are leftovers
};

Probed probe(const std::filesystem::path& socket);
// The looks at every socket, in their order, taken all at once.
std::vector<Probed> probe_all(const std::vector<std::filesystem::path>& sockets);

}  // namespace kept
