#pragma once
// The PulseAudio host: sources are capture devices, sinks are output devices
// whose loopback is their monitor source. Connects to the server named by
// PULSE_SERVER, else the user's own.
#include <memory>

#include "platform/audio/host.h"

namespace platform::audio {

std::shared_ptr<Host> pulse_host();

}  // namespace platform::audio
