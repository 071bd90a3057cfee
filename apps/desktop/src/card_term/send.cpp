/*
 * Puts the channel calls behind a catch for std::exception, so a sender sees no such throw: a
 * frame's failure becomes false, a message's is dropped.
 */
#include "card_term/send.h"

#include <exception>

#include "term/stamp.h"

namespace card_term {

bool send_frame(const desktop_main::Channel& frames, std::string_view bytes) {
  try {
    if (!frames.send_bytes(bytes)) return false;
    vsl_term::stamp::at("app-frame-out");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void send_json(const desktop_main::Channel& msgs, const nlohmann::json& message) {
  try {
    msgs.send(message.dump());
  } catch (const std::exception&) {
  }
}

}  // namespace card_term
