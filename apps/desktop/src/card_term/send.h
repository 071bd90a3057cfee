#pragma once
// Everything the card terminal sends its page goes through here: screen
// frames as binary bodies on the frames channel, messages as JSON text on the
// msgs channel. A failed message (the page is gone) is ignored.
#include <string_view>

#include <nlohmann/json.hpp>

#include "dispatch/call.h"

namespace card_term {

// True when the frame was handed to the channel; false when the page's queue
// is full or the page is gone.
bool send_frame(const desktop_main::Channel& frames, std::string_view bytes);
void send_json(const desktop_main::Channel& msgs, const nlohmann::json& message);

}  // namespace card_term
