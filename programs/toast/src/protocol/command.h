#pragma once
// The commands that `tostary serve` reads, one JSON value per line, and the
// colour syntax they use.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace toast::protocol {

// Kind numbers: info 0, success 1, warn 2, error 3.
enum class KindName : std::uint8_t { Info, Success, Warn, Error };
// Scheme numbers: light 0, dark 1, system 2.
enum class SchemeName : std::uint8_t { Light, Dark, System };

struct ActionCmd {
  std::string id;
  std::string label;
};

struct PostAccentCmd {
  std::optional<std::string> light;
  std::optional<std::string> dark;
  // The (light, dark) pair, each 0 when not given, or the refusal.
  std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> parse() const;
};

struct PostCmd {
  std::optional<std::string> id;
  std::string title;
  std::string body;
  std::optional<KindName> kind;
  std::optional<PostAccentCmd> accent;
  bool sticky = false;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> thumbnail;
  std::optional<bool> sound;
  std::optional<bool> confetti;
  std::optional<bool> clickable;
  std::vector<ActionCmd> actions;
};

struct OptionsCmd {
  std::optional<bool> enabled;
  std::optional<std::string> corner;
  std::optional<bool> sound;
  std::optional<double> volume;
  std::optional<bool> confetti;
};

struct AccentsCmd {
  std::optional<std::string> info, success, warn, error;
};

struct PaletteCmd {
  std::optional<std::string> background, foreground, muted, border;
  std::optional<AccentsCmd> accent;
};

struct ConfigureCmd {
  std::optional<std::string> app_name;
  std::optional<SchemeName> scheme;
  std::optional<double> corner_radius;
  std::optional<double> glass;
  std::optional<bool> stripe;
  std::optional<bool> clear_all;
  std::optional<bool> capture_exclude;
  std::optional<std::uint64_t> shown;
  std::optional<std::uint64_t> max_cards;
  std::optional<PaletteCmd> light;
  std::optional<PaletteCmd> dark;
};

struct CloseCmd {
  std::string id;
};
struct DismissAllCmd {};
struct ListCmd {};
struct QuitCmd {};

using Command =
    std::variant<ConfigureCmd, OptionsCmd, PostCmd, CloseCmd, DismissAllCmd, ListCmd, QuitCmd>;

// Reads one command line (a leading byte order mark is skipped). The failure
// is "bad command: " with the reader's description, cut to 200 characters.
std::expected<Command, std::string> parse(std::string_view line);

// "#rrggbb" or "rrggbb" as an opaque 0xAARRGGBB colour; anything else is none.
std::optional<std::uint32_t> parse_hex(std::string_view text);

}  // namespace toast::protocol
