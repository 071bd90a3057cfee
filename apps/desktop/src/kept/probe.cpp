/*
 * Finds out whether keeper hosts are alive by connecting to their sockets and reading the hello.
 * probe sorts one look into alive, gone or silent; probe_all starts one thread for each socket and
 * collects the results by index, so looks[i] always belongs to sockets[i].
 */
#include "kept/probe.h"

#include <future>
#include <system_error>

#include <fmt/format.h>

#include "keeper/client.h"
#include "kept/terms.h"

namespace kept {

Probed probe(const std::filesystem::path& socket) {
  auto conn = vsl_keeper::client::Conn::connect(socket, "control", "ombrel",
                                                [](vsl_keeper::client::Event) {});
  if (!conn) {
    auto c = conn.error().category;
    // Only these two errors show that nobody listens. Any other failure, such as a timeout, must
    // stay Silent, because callers forget shells that are Gone.
    if (c == vsl_keeper::Category::NotFound || c == vsl_keeper::Category::ConnectionRefused)
      return Probed{Probed::Is::Gone, nullptr,
                    fmt::format("its host is gone ({})", conn.error().text), true};
    return Probed{Probed::Is::Silent, nullptr,
                  fmt::format("its host did not answer ({})", conn.error().text), false};
  }
  nlohmann::json hello = (*conn)->hello();
  (*conn)->detach();
  // A missing "exited" and a null one both mean the shell still runs.
  if (!hello.contains("exited") || hello["exited"].is_null())
    return Probed{Probed::Is::Alive, std::move(hello), "", false};
  const nlohmann::json& exited = hello["exited"];
  // The host did answer here, so unheard stays false even though the shell is gone.
  return Probed{Probed::Is::Gone, nullptr,
                fmt::format("its shell exited ({})",
                            exit_code_words(exited.is_object() && exited.contains("code")
                                                ? exited["code"]
                                                : nlohmann::json(nullptr))),
                false};
}

std::vector<Probed> probe_all(const std::vector<std::filesystem::path>& sockets) {
  std::vector<std::future<Probed>> looking;
  std::vector<Probed> looks(sockets.size());
  for (const auto& socket : sockets) {
    try {
      looking.push_back(std::async(std::launch::async, [socket] { return probe(socket); }));
    } catch (const std::system_error&) {
      // The empty future keeps the indexes in step; the loop below sees that it is not valid and
      // probes that socket itself.
      looking.emplace_back();  // no thread for it: looked at below, in turn
    }
  }
  for (std::size_t i = 0; i < sockets.size(); ++i)
    looks[i] = looking[i].valid() ? looking[i].get() : probe(sockets[i]);
  return looks;
}

}  // namespace kept
