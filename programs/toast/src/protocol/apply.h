#pragma once
// Turning configure and set_options commands into a new look or new options.
#include <expected>
#include <string>
#include <string_view>

#include "config/config.h"
#include "note/note.h"
#include "protocol/command.h"

namespace toast::protocol {

// The changed configuration (not normalized), or the first bad colour.
std::expected<config::Config, std::string> apply(const ConfigureCmd& cmd, config::Config base);
// The changed, normalized options, or the refusal of the corner or volume.
std::expected<note::Options, std::string> apply(const OptionsCmd& cmd, note::Options base);
// The palette with the given colours, its derived colours derived again;
// `name` ("light" or "dark") starts the refusal's key path.
std::expected<config::Palette, std::string> apply(const PaletteCmd& cmd, config::Palette base,
                                                  std::string_view name);

}  // namespace toast::protocol
