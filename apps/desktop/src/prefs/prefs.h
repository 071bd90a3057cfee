#pragma once
// What the desktop app remembers across starts, as `prefs.json` holds it.
//
// The prefs module owns this record, its one store (prefs/store.h), the
// organisations and dictation settings it keeps, and the files a server's
// helper writes in its home and the app only reads (prefs/home_files.h).
// Tier: foundation — uses only other foundation modules.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefs/org.h"
#include "prefs/voice_prefs.h"

namespace account {

// A server of the person's account, or one waiting to be handed to it.
struct Remembered {
  std::string name;
  std::string address;  // the server's origin
  friend bool operator==(const Remembered&, const Remembered&) = default;
};

// The account's list of servers, as the hosted account page last said it.
struct Account {
  std::string email;
  std::vector<Remembered> ombrels;
  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace account

namespace prefs {

// A window's logical outer position and inner size.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct MetersWindow {
  std::optional<Frame> frame;
  bool pinned = false;
  bool open = false;  // whether the meters window was open when last seen
  friend bool operator==(const MetersWindow&, const MetersWindow&) = default;
};

// Another server this computer holds, with a helper home of its own.
struct OtherOmbrel {
  std::string origin{};
  std::string name{};  // the name shown for the server
  friend bool operator==(const OtherOmbrel&, const OtherOmbrel&) = default;
};

// A removed server whose home folder is still to be cleared.
struct Forget {
  std::string home;
  bool whole = false;  // the whole folder, or only the removed server's own files in it
  friend bool operator==(const Forget&, const Forget&) = default;
};

// The whole record; every member has its default when the file lacks it.
struct Prefs {
  std::optional<std::string> server;  // origin of the chosen server
  bool keep_service = false;
  bool autostart_set = false;
  std::optional<Frame> main_frame;
  MetersWindow meters;
  std::optional<std::string> later_version;
  VoicePrefs voice;
  std::vector<OtherOmbrel> others;
  std::optional<std::string> own_sessions;                     // kept as read, never acted on
  std::map<std::string, std::vector<Org>> seen_orgs;           // by origin
  std::optional<account::Account> account;
  bool ombrels_asked = false;
  std::vector<account::Remembered> to_remember;  // at most 50
  bool first_beside = false;
  std::vector<Forget> to_forget;
  std::optional<std::string> open_at;  // a path to open once after a restart

  // Whether the chosen server is held in a home of its own beside the first
  // server's home.
  bool first_held_beside(const std::filesystem::path& first_home) const;
  // Whether the chosen server `origin` came here by mistake: nothing else is
  // recorded about it and its home holds no computer record.
  bool came_by_mistake(std::string_view origin, const std::filesystem::path& home) const;

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The record read by the file's reading rules; none when the text breaks them.
std::optional<Prefs> read(std::string_view text);
// The file's exact text: every key in order, two-space indents, no final newline.
std::string write(const Prefs& prefs);

// How the file writes a number: the shortest digits that read back to the
// same double, as decimals from 1e-5 up to 1e16 (a whole number keeps ".0")
// and in exponent form beyond ("1e16", "1.5e-7").
std::string format_number(double v);

}  // namespace prefs
