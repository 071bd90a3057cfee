#pragma once
// The person's dictation settings, kept in the preferences under "voice".
#include <optional>
#include <string>

namespace prefs {

struct VoicePrefs {
  bool on = true;
  std::string key = "Mod+KeyD";  // the dictation shortcut
  std::string mode = "toggle";
  std::string model = "transcribe-2.0-nano";  // the speech model's id
  std::optional<std::string> mic;             // none: the system's default microphone
  std::string language = "en";

  // The settings of a person who never changed any.
  static VoicePrefs defaults();
  friend bool operator==(const VoicePrefs&, const VoicePrefs&) = default;
};

}  // namespace prefs
