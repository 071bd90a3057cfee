/*
 * Builds the default voice preferences from a value-initialised VoicePrefs.
 */
#include "dictate/voice_prefs.h"

namespace dictate {

VoicePrefs VoicePrefs::defaults() {
  return VoicePrefs{};
}

}  // namespace dictate
