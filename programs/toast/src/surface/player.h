#pragma once
// Plays a card sound through PulseAudio, where a sound server runs; without
// one the sound is skipped silently. At most eight play at once, on one
// thread whatever the sound server does: one that does not answer in time
// is given up on, with the sounds that wait for it.
#include "sound/sound.h"

namespace toast::surface {

// Returns at once; callable from any thread.
void play(sound::Bytes wav);

}  // namespace toast::surface
