/*
 * Asks a session's host for its text over a short-lived connection and flattens the JSON answer
 * into one string; connection and call errors pass through unchanged.
 */
#include "selftest/kept_screen.h"

#include "keeper/client.h"
#include "kept/folder.h"

namespace selftest {

std::string screen_text(const nlohmann::json& answer) {
  std::string out;
  bool first = true;
  if (answer.is_object())
    if (auto tail = answer.find("tail"); tail != answer.end() && tail->is_array())
      for (const auto& line : *tail) {
        if (!line.is_string()) continue;
        // A flag and not `out.empty()`, so an empty first line keeps its line feed. Tail ["", "b"]
        // with screen "c" gives an empty line, "b", then "c".
        if (!first) out += '\n';
        out += line.get<std::string>();
        first = false;
      }
  out += '\n';
  if (answer.is_object())
    if (auto screen = answer.find("screen"); screen != answer.end() && screen->is_string())
      out += screen->get<std::string>();
  return out;
}

vsl_keeper::Result<std::string> kept_screen(const app::App& app, std::uint32_t id) {
  // A control client gets no screen frames; the one answer comes to `call`.
  auto conn = vsl_keeper::client::Conn::connect(
      kept::socket_of(app, id), "control", "ombrel-self-test", [](vsl_keeper::client::Event) {});
  if (!conn) return std::unexpected(conn.error());
  auto answer = (*conn)->call({{"t", "text"}, {"lines", 40}});
  (*conn)->detach();
  // Looked at only after the detach, so a failed call lets go of the connection too.
  if (!answer) return std::unexpected(answer.error());
  return screen_text(*answer);
}

}  // namespace selftest
