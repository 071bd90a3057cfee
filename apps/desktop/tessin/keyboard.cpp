/*
 * Turns key values into text and keeps the one stored copy of each character key's text. The name
 * lookups index a table by the enumerator's number, and the debug strings of KeyCode and Key are
 * built on those lookups. KeyCode also sorts by its debug string, so a change of wording here
 * changes that order. The only shared mutable state is the set of interned strings, which has its
 * own mutex; the other functions depend on nothing but their arguments and constant tables.
 */
#include "tessin/keyboard.h"

#include <fmt/format.h>

#include <mutex>
#include <unordered_set>

namespace tessin::keyboard {
namespace {
// Entry i names the KeyCodeName whose value is i: Digit0 is the sixth enumerator, value 5, and
// kCodeNames[5] is "Digit0". No compile-time check ties the two lists together, and a string left
// out in the middle would shift the later names by one.
constexpr std::string_view kCodeNames[] = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Digit0", "Digit1",
    "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Equal",
    "IntlBackslash", "IntlRo", "IntlYen", "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG",
    "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
    "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ", "Minus", "Plus", "Period",
    "Quote", "Semicolon", "Slash", "AltLeft", "AltRight", "Backspace", "CapsLock", "ContextMenu",
    "ControlLeft", "ControlRight", "Enter", "SuperLeft", "SuperRight", "ShiftLeft", "ShiftRight",
    "Space", "Tab", "Convert", "KanaMode", "Lang1", "Lang2", "Lang3", "Lang4", "Lang5",
    "NonConvert", "Delete", "End", "Help", "Home", "Insert", "PageDown", "PageUp", "ArrowDown",
    "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3",
    "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9", "NumpadAdd",
    "NumpadBackspace", "NumpadClear", "NumpadClearEntry", "NumpadComma", "NumpadDecimal",
    "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadHash", "NumpadMemoryAdd",
    "NumpadMemoryClear", "NumpadMemoryRecall", "NumpadMemoryStore", "NumpadMemorySubtract",
    "NumpadMultiply", "NumpadParenLeft", "NumpadParenRight", "NumpadStar", "NumpadSubtract",
    "Escape", "Fn", "FnLock", "PrintScreen", "ScrollLock", "Pause", "BrowserBack",
    "BrowserFavorites", "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch",
    "BrowserStop", "Eject", "LaunchApp1", "LaunchApp2", "LaunchMail", "MediaPlayPause",
    "MediaSelect", "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "Power", "Sleep",
    "AudioVolumeDown", "AudioVolumeMute", "AudioVolumeUp", "WakeUp", "Hyper", "Turbo", "Abort",
    "Resume", "Suspend", "Again", "Copy", "Cut", "Find", "Open", "Paste", "Props", "Select",
    "Undo", "Hiragana", "Katakana", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
    "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23",
    "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35",
};
// The same rule holds for NamedKey: Enter has the value 13 and its string sits at index 13.
// Spellings such as Copy, Escape and F1 occur in both tables at different positions, so one table
// cannot serve the other enum.
constexpr std::string_view kKeyNames[] = {
    "Alt", "AltGraph", "CapsLock", "Control", "Fn", "FnLock", "NumLock", "ScrollLock", "Shift",
    "Symbol", "SymbolLock", "Hyper", "Super", "Enter", "Tab", "Space", "ArrowDown", "ArrowLeft",
    "ArrowRight", "ArrowUp", "End", "Home", "PageDown", "PageUp", "Backspace", "Clear", "Copy",
    "CrSel", "Cut", "Delete", "EraseEof", "ExSel", "Insert", "Paste", "Redo", "Undo", "Accept",
    "Again", "Attn", "Cancel", "ContextMenu", "Escape", "Execute", "Find", "Help", "Pause",
    "Play", "Props", "Select", "ZoomIn", "ZoomOut", "BrightnessDown", "BrightnessUp", "Eject",
    "LogOff", "Power", "PowerOff", "PrintScreen", "Hibernate", "Standby", "WakeUp",
    "AllCandidates", "Alphanumeric", "CodeInput", "Compose", "Convert", "FinalMode",
    "GroupFirst", "GroupLast", "GroupNext", "GroupPrevious", "ModeChange", "NextCandidate",
    "NonConvert", "PreviousCandidate", "Process", "SingleCandidate", "HangulMode", "HanjaMode",
    "JunjaMode", "Eisu", "Hankaku", "Hiragana", "HiraganaKatakana", "KanaMode", "KanjiMode",
    "Katakana", "Romaji", "Zenkaku", "ZenkakuHankaku", "Soft1", "Soft2", "Soft3", "Soft4",
    "ChannelDown", "ChannelUp", "Close", "MailForward", "MailReply", "MailSend", "MediaClose",
    "MediaFastForward", "MediaPause", "MediaPlay", "MediaPlayPause", "MediaRecord",
    "MediaRewind", "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "New", "Open", "Print",
    "Save", "SpellCheck", "Key11", "Key12", "AudioBalanceLeft", "AudioBalanceRight",
    "AudioBassBoostDown", "AudioBassBoostToggle", "AudioBassBoostUp", "AudioFaderFront",
    "AudioFaderRear", "AudioSurroundModeNext", "AudioTrebleDown", "AudioTrebleUp",
    "AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute", "MicrophoneToggle",
    "MicrophoneVolumeDown", "MicrophoneVolumeUp", "MicrophoneVolumeMute", "SpeechCorrectionList",
    "SpeechInputToggle", "LaunchApplication1", "LaunchApplication2", "LaunchCalendar",
    "LaunchContacts", "LaunchMail", "LaunchMediaPlayer", "LaunchMusicPlayer", "LaunchPhone",
    "LaunchScreenSaver", "LaunchSpreadsheet", "LaunchWebBrowser", "LaunchWebCam",
    "LaunchWordProcessor", "BrowserBack", "BrowserFavorites", "BrowserForward", "BrowserHome",
    "BrowserRefresh", "BrowserSearch", "BrowserStop", "AppSwitch", "Call", "Camera",
    "CameraFocus", "EndCall", "GoBack", "GoHome", "HeadsetHook", "LastNumberRedial",
    "Notification", "MannerMode", "VoiceDial", "TV", "TV3DMode", "TVAntennaCable",
    "TVAudioDescription", "TVAudioDescriptionMixDown", "TVAudioDescriptionMixUp",
    "TVContentsMenu", "TVDataService", "TVInput", "TVInputComponent1", "TVInputComponent2",
    "TVInputComposite1", "TVInputComposite2", "TVInputHDMI1", "TVInputHDMI2", "TVInputHDMI3",
    "TVInputHDMI4", "TVInputVGA1", "TVMediaContext", "TVNetwork", "TVNumberEntry", "TVPower",
    "TVRadioService", "TVSatellite", "TVSatelliteBS", "TVSatelliteCS", "TVSatelliteToggle",
    "TVTerrestrialAnalog", "TVTerrestrialDigital", "TVTimer", "AVRInput", "AVRPower",
    "ColorF0Red", "ColorF1Green", "ColorF2Yellow", "ColorF3Blue", "ColorF4Grey", "ColorF5Brown",
    "ClosedCaptionToggle", "Dimmer", "DisplaySwap", "DVR", "Exit", "FavoriteClear0",
    "FavoriteClear1", "FavoriteClear2", "FavoriteClear3", "FavoriteRecall0", "FavoriteRecall1",
    "FavoriteRecall2", "FavoriteRecall3", "FavoriteStore0", "FavoriteStore1", "FavoriteStore2",
    "FavoriteStore3", "Guide", "GuideNextDay", "GuidePreviousDay", "Info", "InstantReplay",
    "Link", "ListProgram", "LiveContent", "Lock", "MediaApps", "MediaAudioTrack", "MediaLast",
    "MediaSkipBackward", "MediaSkipForward", "MediaStepBackward", "MediaStepForward",
    "MediaTopMenu", "NavigateIn", "NavigateNext", "NavigateOut", "NavigatePrevious",
    "NextFavoriteChannel", "NextUserProfile", "OnDemand", "Pairing", "PinPDown", "PinPMove",
    "PinPToggle", "PinPUp", "PlaySpeedDown", "PlaySpeedReset", "PlaySpeedUp", "RandomToggle",
    "RcLowBattery", "RecordSpeedNext", "RfBypass", "ScanChannelsToggle", "ScreenModeNext",
    "Settings", "SplitScreenToggle", "STBInput", "STBPower", "Subtitle", "Teletext",
    "VideoModeNext", "Wink", "ZoomToggle", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22",
    "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35",
};
// Gives the inner part of an unidentified key's text. Both callers wrap it, so the macOS code 10
// ends up as Unidentified(MacOS(10)). The kind Unidentified leaves its code out.
std::string platform_debug(const PlatformKeyCode& p) {
  switch (p.kind) {
    case PlatformKeyCode::Kind::Unidentified: return "Unidentified";
    case PlatformKeyCode::Kind::Windows: return fmt::format("Windows({})", p.code);
    case PlatformKeyCode::Kind::MacOS: return fmt::format("MacOS({})", p.code);
    case PlatformKeyCode::Kind::Gtk: return fmt::format("Gtk({})", p.code);
    case PlatformKeyCode::Kind::Android: return fmt::format("Android({})", p.code);
  }
  // Reached only when kind holds a value outside the enumerators, since each of those returns
  // above.
  return "";
}
}  // namespace

// The index is not checked, so k must be a declared enumerator. The view refers to a string
// literal and stays valid for the whole run.
std::string_view name_of(KeyCodeName k) { return kCodeNames[static_cast<std::size_t>(k)]; }
std::string_view name_of(NamedKey k) { return kKeyNames[static_cast<std::size_t>(k)]; }
std::string_view name_of(KeyLocation l) {
  // Must follow the order of KeyLocation. The array is local, but the returned view points at the
  // literal's characters and not into the array, so it outlives the call.
  constexpr std::string_view names[] = {"Standard", "Left", "Right", "Numpad"};
  return names[static_cast<std::size_t>(l)];
}

std::string KeyCode::debug() const {
  if (auto n = name()) return std::string(name_of(*n));
  // The variant has two alternatives and name() is empty only for the second, so this std::get
  // cannot throw.
  return "Unidentified(" + platform_debug(std::get<PlatformKeyCode>(value)) + ")";
}

std::string Key::debug() const {
  if (auto* n = std::get_if<NamedKey>(&value)) return std::string(name_of(*n));
  // The {:?} format quotes and escapes the text, so a control character cannot break up a log
  // line; the letter a gives Character("a"). The pointer is followed without a test and must not
  // be null.
  if (auto* c = std::get_if<Character>(&value)) return fmt::format("Character({:?})", *c->text);
  if (auto* p = std::get_if<PlatformKeyCode>(&value)) return "Unidentified(" + platform_debug(*p) + ")";
  // With the three other alternatives ruled out above, only Dead is left.
  auto& d = std::get<Dead>(value);
  if (!d.ch) return "Dead(None)";
  // Pads to at least four hex digits: the acute accent, 0xB4, prints as Dead(Some(U+00B4)).
  return fmt::format("Dead(Some(U+{:04X}))", static_cast<std::uint32_t>(*d.ch));
}

// Joins the flags in a fixed order, however they were set: bits 0x104 give ModifiersState(SHIFT |
// ALT), and no bits give ModifiersState(0x0).
std::string ModifiersState::debug() const {
  std::string s;
  auto add = [&](std::uint32_t b, const char* n) {
    if (bits & b) s += (s.empty() ? "" : " | ") + std::string(n);
  };
  add(SHIFT, "SHIFT");
  add(CONTROL, "CONTROL");
  add(ALT, "ALT");
  add(SUPER, "SUPER");
  return "ModifiersState(" + (s.empty() ? std::string("0x0") : s) + ")";
}

// Returns the stored string equal to s, storing s first if there is none. Two calls with the same
// text therefore return the same address, which is what lets Key::Character compare pointers
// instead of contents. The empty string is stored like any other.
KeyStr insert_or_get_key_str(std::string s) {
  static std::mutex mutex;
  // The set is never deleted, so no static destructor frees strings that a Key may still point to
  // while the process ends. Each element lives in its own node, so growth and rehashing leave
  // earlier addresses valid; a container that moves its elements would break the pointers already
  // handed out.
  static auto* set = new std::unordered_set<std::string>();  // never shrinks
  // One lock spans the search and the insertion, because an insertion on another thread could
  // rehash the set in the middle of a search.
  std::lock_guard lock(mutex);
  auto it = set->find(s);
  if (it != set->end()) return &*it;
  // Only a string about to be kept is trimmed, as its memory stays in use until the process ends.
  s.shrink_to_fit();
  // Takes the address of the element inside the set, not of the argument, which has been moved
  // from and dies on return.
  return &*set->insert(std::move(s)).first;
}

}  // namespace tessin::keyboard
