/*
 * Builds the default dictation settings from the header's member initializers.
 */
#include "prefs/voice_prefs.h"

namespace prefs {

VoicePrefs VoicePrefs::defaults() {
  return VoicePrefs{};
}

}  // namespace prefs
