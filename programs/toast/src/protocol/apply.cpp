/*
 * Lays the fields a command carries over a copy of the current settings and leaves the absent ones
 * as they were. The base comes in by value and a refusal returns only its message, so one bad
 * field leaves the caller's settings untouched, even by fields handled before it. The configure
 * overload hands each given palette to the palette overload and passes its refusal on.
 */
#include "protocol/apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "text/text.h"

namespace toast::protocol {

std::expected<config::Palette, std::string> apply(const PaletteCmd& cmd, config::Palette base,
                                                  std::string_view name) {
  config::Palette p = base;
  auto set = [](const std::optional<std::string>& given, config::Colour& into) -> bool {
    if (!given) return true;
    auto c = parse_hex(*given);
    if (!c) return false;
    into = *c;
    return true;
  };
  struct Slot {
    const std::optional<std::string>* given;
    config::Colour* into;
    const char* key;
  };
  // The order of the rows decides which of several bad colours is reported.
  std::vector<Slot> slots{{&cmd.background, &p.background, "background"},
                          {&cmd.foreground, &p.foreground, "foreground"},
                          {&cmd.muted, &p.muted, "muted"},
                          {&cmd.border, &p.border, "border"}};
  if (cmd.accent) {
    slots.push_back({&cmd.accent->info, &p.accent.info, "accent.info"});
    slots.push_back({&cmd.accent->success, &p.accent.success, "accent.success"});
    slots.push_back({&cmd.accent->warn, &p.accent.warn, "accent.warn"});
    slots.push_back({&cmd.accent->error, &p.accent.error, "accent.error"});
  }
  for (const Slot& s : slots)
    if (!set(*s.given, *s.into))
      return std::unexpected(fmt::format("{}.{}: not a #rrggbb colour", name, s.key));
  // Cleared first, so that shades worked out from the old colours do not survive next to the new
  // ones.
  p.clear_derived();
  return p.resolved();
}

std::expected<config::Config, std::string> apply(const ConfigureCmd& cmd, config::Config base) {
  config::Config c = std::move(base);
  if (cmd.app_name) c.app_name = text::bound(*cmd.app_name, 64);
  if (cmd.scheme) c.scheme = static_cast<config::Scheme>(*cmd.scheme);
  if (cmd.corner_radius) c.corner_radius = *cmd.corner_radius;
  if (cmd.glass) c.glass = *cmd.glass;
  if (cmd.stripe) c.stripe = *cmd.stripe;
  if (cmd.clear_all) c.clear_all = *cmd.clear_all;
  if (cmd.capture_exclude) c.capture_exclude = *cmd.capture_exclude;
  // Larger counts are cut rather than refused: 200 becomes 50, and 0 passes through.
  if (cmd.shown) c.motion.shown = std::min<std::uint64_t>(*cmd.shown, 50);
  if (cmd.max_cards) c.motion.max_cards = std::min<std::uint64_t>(*cmd.max_cards, 50);
  if (cmd.light) {
    auto p = apply(*cmd.light, c.light, "light");
    if (!p) return std::unexpected(p.error());
    c.light = *p;
  }
  if (cmd.dark) {
    auto p = apply(*cmd.dark, c.dark, "dark");
    if (!p) return std::unexpected(p.error());
    c.dark = *p;
  }
  return c;
}

std::expected<note::Options, std::string> apply(const OptionsCmd& cmd, note::Options base) {
  note::Options o = std::move(base);
  if (cmd.corner) {
    if (!note::is_corner(*cmd.corner))
      return std::unexpected(
          std::string("corner: one of top-right, bottom-right, top-left, bottom-left"));
    o.corner = *cmd.corner;
  }
  if (cmd.volume) {
    // normalized() would quietly turn NaN into 0.6 and infinity into 1, so they are refused before
    // it runs. A finite 1.5 is let through and clamped to 1 there.
    if (!std::isfinite(*cmd.volume))
      return std::unexpected(std::string("volume: a number from 0 to 1"));
    o.volume = *cmd.volume;
  }
  if (cmd.enabled) o.enabled = *cmd.enabled;
  if (cmd.sound) o.sound = *cmd.sound;
  if (cmd.confetti) o.confetti = *cmd.confetti;
  return o.normalized();
}

}  // namespace toast::protocol
