/*
 * Small value types that describe a key, the place it was pressed and the modifiers held with it.
 * KeyCode and Key are variants that hold a named enumerator where there is one and the raw
 * platform code otherwise; Key can also hold text or a dead key. Text passes through a
 * process-wide store, so a Key carries just a pointer to it and compares that pointer. Equality is
 * memberwise throughout, while the ordering of KeyCode goes through its debug text.
 */
#pragma once
// Keys: the physical key (`KeyCode`, a position on the keyboard) and the
// logical key (`Key`, what it means under the current layout), their
// locations, and the modifier state every input event carries. The names are
// the UI Events `code` and `key` values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessin::keyboard {

// The raw code of a key that has no name.
struct PlatformKeyCode {
  // Says whose numbering the code belongs to; a code means nothing without its kind.
  enum class Kind : std::uint8_t { Unidentified, Windows, MacOS, Gtk, Android };
  Kind kind = Kind::Unidentified;
  std::uint32_t code = 0;
  static PlatformKeyCode macos(std::uint16_t c) { return {Kind::MacOS, c}; }
  // Compares kind and code together, so MacOS 10 and Gtk 10 are different keys.
  bool operator==(const PlatformKeyCode&) const = default;
};

// The values count up from 0 and double as indexes into kCodeNames. A name inserted in the middle
// renumbers those after it, so the table must change in the same place, and numbers saved under
// the old order would then mean other keys.
enum class KeyCodeName : std::uint16_t {
  Backquote, Backslash, BracketLeft, BracketRight, Comma, Digit0, Digit1, Digit2, Digit3, Digit4,
  Digit5, Digit6, Digit7, Digit8, Digit9, Equal, IntlBackslash, IntlRo, IntlYen, KeyA, KeyB,
  KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM, KeyN, KeyO, KeyP, KeyQ, KeyR,
  KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ, Minus, Plus, Period, Quote, Semicolon, Slash,
  AltLeft, AltRight, Backspace, CapsLock, ContextMenu, ControlLeft, ControlRight, Enter,
  SuperLeft, SuperRight, ShiftLeft, ShiftRight, Space, Tab, Convert, KanaMode, Lang1, Lang2,
  Lang3, Lang4, Lang5, NonConvert, Delete, End, Help, Home, Insert, PageDown, PageUp, ArrowDown,
  ArrowLeft, ArrowRight, ArrowUp, NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5,
  Numpad6, Numpad7, Numpad8, Numpad9, NumpadAdd, NumpadBackspace, NumpadClear, NumpadClearEntry,
  NumpadComma, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadHash,
  NumpadMemoryAdd, NumpadMemoryClear, NumpadMemoryRecall, NumpadMemoryStore,
  NumpadMemorySubtract, NumpadMultiply, NumpadParenLeft, NumpadParenRight, NumpadStar,
  NumpadSubtract, Escape, Fn, FnLock, PrintScreen, ScrollLock, Pause, BrowserBack,
  BrowserFavorites, BrowserForward, BrowserHome, BrowserRefresh, BrowserSearch, BrowserStop,
  Eject, LaunchApp1, LaunchApp2, LaunchMail, MediaPlayPause, MediaSelect, MediaStop,
  MediaTrackNext, MediaTrackPrevious, Power, Sleep, AudioVolumeDown, AudioVolumeMute,
  AudioVolumeUp, WakeUp, Hyper, Turbo, Abort, Resume, Suspend, Again, Copy, Cut, Find, Open,
  Paste, Props, Select, Undo, Hiragana, Katakana, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11,
  F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24, F25, F26, F27, F28, F29, F30,
  F31, F32, F33, F34, F35,
};

// Kept apart from KeyCodeName although many spellings coincide: CapsLock is 2 here and 54 there,
// so a cast between the two gives the wrong key. Modifiers have no side here, with one Shift where
// KeyCodeName has ShiftLeft and ShiftRight. The values index kKeyNames under the same ordering
// rule.
enum class NamedKey : std::uint16_t {
  Alt, AltGraph, CapsLock, Control, Fn, FnLock, NumLock, ScrollLock, Shift, Symbol, SymbolLock,
  Hyper, Super, Enter, Tab, Space, ArrowDown, ArrowLeft, ArrowRight, ArrowUp, End, Home,
  PageDown, PageUp, Backspace, Clear, Copy, CrSel, Cut, Delete, EraseEof, ExSel, Insert, Paste,
  Redo, Undo, Accept, Again, Attn, Cancel, ContextMenu, Escape, Execute, Find, Help, Pause, Play,
  Props, Select, ZoomIn, ZoomOut, BrightnessDown, BrightnessUp, Eject, LogOff, Power, PowerOff,
  PrintScreen, Hibernate, Standby, WakeUp, AllCandidates, Alphanumeric, CodeInput, Compose,
  Convert, FinalMode, GroupFirst, GroupLast, GroupNext, GroupPrevious, ModeChange, NextCandidate,
  NonConvert, PreviousCandidate, Process, SingleCandidate, HangulMode, HanjaMode, JunjaMode,
  Eisu, Hankaku, Hiragana, HiraganaKatakana, KanaMode, KanjiMode, Katakana, Romaji, Zenkaku,
  ZenkakuHankaku, Soft1, Soft2, Soft3, Soft4, ChannelDown, ChannelUp, Close, MailForward,
  MailReply, MailSend, MediaClose, MediaFastForward, MediaPause, MediaPlay, MediaPlayPause,
  MediaRecord, MediaRewind, MediaStop, MediaTrackNext, MediaTrackPrevious, New, Open, Print,
  Save, SpellCheck, Key11, Key12, AudioBalanceLeft, AudioBalanceRight, AudioBassBoostDown,
  AudioBassBoostToggle, AudioBassBoostUp, AudioFaderFront, AudioFaderRear, AudioSurroundModeNext,
  AudioTrebleDown, AudioTrebleUp, AudioVolumeDown, AudioVolumeUp, AudioVolumeMute,
  MicrophoneToggle, MicrophoneVolumeDown, MicrophoneVolumeUp, MicrophoneVolumeMute,
  SpeechCorrectionList, SpeechInputToggle, LaunchApplication1, LaunchApplication2,
  LaunchCalendar, LaunchContacts, LaunchMail, LaunchMediaPlayer, LaunchMusicPlayer, LaunchPhone,
  LaunchScreenSaver, LaunchSpreadsheet, LaunchWebBrowser, LaunchWebCam, LaunchWordProcessor,
  BrowserBack, BrowserFavorites, BrowserForward, BrowserHome, BrowserRefresh, BrowserSearch,
  BrowserStop, AppSwitch, Call, Camera, CameraFocus, EndCall, GoBack, GoHome, HeadsetHook,
  LastNumberRedial, Notification, MannerMode, VoiceDial, TV, TV3DMode, TVAntennaCable,
  TVAudioDescription, TVAudioDescriptionMixDown, TVAudioDescriptionMixUp, TVContentsMenu,
  TVDataService, TVInput, TVInputComponent1, TVInputComponent2, TVInputComposite1,
  TVInputComposite2, TVInputHDMI1, TVInputHDMI2, TVInputHDMI3, TVInputHDMI4, TVInputVGA1,
  TVMediaContext, TVNetwork, TVNumberEntry, TVPower, TVRadioService, TVSatellite, TVSatelliteBS,
  TVSatelliteCS, TVSatelliteToggle, TVTerrestrialAnalog, TVTerrestrialDigital, TVTimer, AVRInput,
  AVRPower, ColorF0Red, ColorF1Green, ColorF2Yellow, ColorF3Blue, ColorF4Grey, ColorF5Brown,
  ClosedCaptionToggle, Dimmer, DisplaySwap, DVR, Exit, FavoriteClear0, FavoriteClear1,
  FavoriteClear2, FavoriteClear3, FavoriteRecall0, FavoriteRecall1, FavoriteRecall2,
  FavoriteRecall3, FavoriteStore0, FavoriteStore1, FavoriteStore2, FavoriteStore3, Guide,
  GuideNextDay, GuidePreviousDay, Info, InstantReplay, Link, ListProgram, LiveContent, Lock,
  MediaApps, MediaAudioTrack, MediaLast, MediaSkipBackward, MediaSkipForward, MediaStepBackward,
  MediaStepForward, MediaTopMenu, NavigateIn, NavigateNext, NavigateOut, NavigatePrevious,
  NextFavoriteChannel, NextUserProfile, OnDemand, Pairing, PinPDown, PinPMove, PinPToggle,
  PinPUp, PlaySpeedDown, PlaySpeedReset, PlaySpeedUp, RandomToggle, RcLowBattery,
  RecordSpeedNext, RfBypass, ScanChannelsToggle, ScreenModeNext, Settings, SplitScreenToggle,
  STBInput, STBPower, Subtitle, Teletext, VideoModeNext, Wink, ZoomToggle, F1, F2, F3, F4, F5,
  F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24, F25,
  F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};

std::string_view name_of(KeyCodeName k);
std::string_view name_of(NamedKey k);

// A physical key: a named code, or an unidentified one with its raw code.
struct KeyCode {
  std::variant<KeyCodeName, PlatformKeyCode> value;
  // The constructors are implicit, so an enumerator or a raw code can be passed wherever a KeyCode
  // is expected.
  KeyCode(KeyCodeName n) : value(n) {}
  KeyCode(PlatformKeyCode p) : value(p) {}
  // False for a key held as a raw code, whatever that code is. The index test comes first, so
  // std::get cannot throw.
  bool is(KeyCodeName n) const { return value.index() == 0 && std::get<0>(value) == n; }
  std::optional<KeyCodeName> name() const {
    if (value.index() == 0) return std::get<0>(value);
    return std::nullopt;
  }
  // Has to be declared separately, because the hand-written ordering below does not supply an
  // equality operator.
  bool operator==(const KeyCode&) const = default;
  // Sorts by text and not by number, so F10 comes before F2, since '1' is less than '2' at the
  // second character. Each comparison builds two strings, a cost to bear in mind for large sorted
  // containers.
  auto operator<=>(const KeyCode& o) const { return debug() <=> o.debug(); }
  std::string debug() const;
};

// Interned key text: the same content is always the same stored string.
using KeyStr = const std::string*;
// May be called from any thread. The result stays valid until the process ends and is not the
// caller's to delete.
KeyStr insert_or_get_key_str(std::string s);

// A logical key.
struct Key {
  struct Character {
    // Must come from insert_or_get_key_str and must not be null: equality looks at the address
    // alone, and debug() follows the pointer. With a string from elsewhere, equal text would
    // compare as different.
    KeyStr text;
    bool operator==(const Character&) const = default;
  };
  struct Dead {
    // Empty when no character is given for the dead key; two empty ones compare equal, and an
    // empty one differs from one with a character.
    std::optional<char32_t> ch;
    bool operator==(const Dead&) const = default;
  };
  // Keys held in different alternatives are never equal: NamedKey::Space and the text of a single
  // blank are two different keys.
  std::variant<NamedKey, Character, PlatformKeyCode, Dead> value;
  Key(NamedKey n) : value(n) {}
  Key(Character c) : value(c) {}
  Key(PlatformKeyCode p) : value(p) {}
  Key(Dead d) : value(d) {}
  // The way to build a text key: it interns s first, which keeps pointer equality correct and
  // makes copies of the Key cheap.
  static Key character(std::string s) { return Key(Character{insert_or_get_key_str(std::move(s))}); }
  // The text of a Character key, else null.
  const std::string* text() const {
    auto* c = std::get_if<Character>(&value);
    return c ? c->text : nullptr;
  }
  bool operator==(const Key&) const = default;
  std::string debug() const;
};

// Can tell left from right where a NamedKey such as Shift cannot. The order is tied to the table
// inside name_of.
enum class KeyLocation : std::uint8_t { Standard, Left, Right, Numpad };
std::string_view name_of(KeyLocation l);

// Modifier state: SHIFT 0x4, CONTROL 0x20, ALT 0x100, SUPER 0x800.
struct ModifiersState {
  // Each modifier has one bit of its own, so they combine with a bitwise or: SHIFT and SUPER
  // together are 0x804.
  static constexpr std::uint32_t SHIFT = 0x4, CONTROL = 0x20, ALT = 0x100, SUPER = 0x800;
  std::uint32_t bits = 0;
  bool empty() const { return bits == 0; }
  // Needs all the bits of b, not just one: with bits 0x24, SHIFT | CONTROL is contained and SHIFT
  // | ALT is not. A mask of 0 is always contained.
  bool contains(std::uint32_t b) const { return (bits & b) == b; }
  // Touches only the bits in b, so clearing SHIFT from 0x24 leaves 0x20. Repeating a call changes
  // nothing.
  void set(std::uint32_t b, bool on) { bits = on ? (bits | b) : (bits & ~b); }
  bool operator==(const ModifiersState&) const = default;
  std::string debug() const;
};

}  // namespace tessin::keyboard
