/*
 * Builds a fresh JSON object with the choices for a settings page. The value lists repeat the
 * words that normalize accepts, so a word added only here would be replaced by a default there;
 * both have to change together.
 */
#include "settings/meta.h"

#include "base/utf8.h"
#include "settings/normalize.h"
#include "settings/paths.h"

namespace vsl_settings {

nlohmann::json meta() {
  using nlohmann::json;
  // nlohmann::json turns a braced list into an object when each element is a pair starting with a
  // string, and into an array otherwise. Its objects sort their keys, so the written order
  // survives in the arrays and not in the label maps.
  return json{
      {"path", base::utf8::sanitize(path().string())},
      {"ui_themes", {"neutral", "stone", "matcha", "chocolate", "butter", "gothic", "y2k"}},
      {"ui_theme_labels",
       {{"neutral", "Neutral"},
        {"stone", "Stone"},
        {"matcha", "Matcha"},
        {"chocolate", "Chocolate"},
        {"butter", "Butter"},
        {"gothic", "Gothic"},
        {"y2k", "Y2K"}}},
      {"ui_modes", {"dark", "light", "system"}},
      {"ui_mode_labels", {{"dark", "Dark"}, {"light", "Light"}, {"system", "System"}}},
      {"cursors", {"block", "underline", "bar"}},
      {"font_min", kFontMin},
      {"font_max", kFontMax},
      {"font_default", kFontDefault},
      {"fonts",
       {kDefaultFont, "Menlo", "SF Mono", "Monaco", "JetBrains Mono", "Fira Code",
        "Source Code Pro", "Courier New"}},
      {"notice_positions", {"bottom-left", "bottom-right", "top-left", "top-right"}},
      {"notice_labels",
       {{"bottom-left", "Bottom left"},
        {"bottom-right", "Bottom right"},
        {"top-left", "Top left"},
        {"top-right", "Top right"}}},
      {"text_sizes", {"xs", "s", "m", "l", "xl", "xxl", "xxxl"}},
      {"text_size_labels",
       {{"xs", "Smallest"},
        {"s", "Smaller"},
        {"m", "Small"},
        {"l", "Standard"},
        {"xl", "Large"},
        {"xxl", "Larger"},
        {"xxxl", "Largest"}}},
  };
}

}  // namespace vsl_settings
