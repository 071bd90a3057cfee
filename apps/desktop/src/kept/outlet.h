#pragma once
// The one place where an attached view's output leaves for its page: screen
// frames as raw bytes on the frames channel, the host's messages as compact
// JSON text on the msgs channel. Whatever carries them to the page, only
// this file knows it.
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/call.h"

namespace kept {

class Outlet {
 public:
  Outlet(desktop_main::Channel frames, desktop_main::Channel msgs)
      : frames_(std::move(frames)), msgs_(std::move(msgs)) {}
  // A channel that is gone drops what is sent; nothing reaches the caller.
  // False when the frame was not handed to the page (its queue is full or
  // it is gone): frames after the first carry only changes, so the page's
  // screen is stale from then on until a whole frame reaches it.
  bool frame(const std::string& bytes) const;
  void message(const nlohmann::json& message) const;

 private:
  desktop_main::Channel frames_;
  desktop_main::Channel msgs_;
};

}  // namespace kept
