/*
 * Reads the session number and the JSON configuration into checked values. Parsing starts from a
 * default Config and overwrites it field by field through the codec readers, so one bad key costs
 * only its own setting and nothing is reported to the caller.
 */
#include "keeper-host/config.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "keeper-host/codec.h"

namespace vsl_keeper_host::config {

std::uint16_t bound_cols(std::uint16_t cols) { return std::min(cols, kMaxCols); }
std::uint16_t bound_rows(std::uint16_t rows) { return std::min(rows, kMaxRows); }

std::optional<std::uint32_t> parse_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Ten digits at most keep `v` far below the 64-bit limit; 4294967296 still has ten and is
  // refused by the range check after the loop. A lone "+" is empty by now.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

Config parse(std::string_view text) {
  Config c;
  c.pane.keeper = true;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // defaults are returned.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return c;
  auto& p = c.pane;
  using codec::low_bits;

  // The cut to 16 bits comes before the bound: 2000 becomes 1000, but 65616 becomes 80.
  p.cols = bound_cols(low_bits<std::uint16_t>(j, "cols", 80));
  p.rows = bound_rows(low_bits<std::uint16_t>(j, "rows", 24));
  // Elements that are not text are skipped; an empty array still sets a command, with no arguments
  // in it.
  if (auto it = j.find("command"); it != j.end() && it->is_array()) {
    std::vector<std::string> argv;
    for (const auto& e : *it)
      if (e.is_string()) argv.push_back(e.get<std::string>());
    p.command = std::move(argv);
  }
  p.cwd = codec::text_of(j, "cwd");
  if (auto it = j.find("env"); it != j.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string())
        p.env.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
  p.scrollback = codec::uint_of(j, "scrollback").value_or(p.scrollback);
  p.plain_shell = codec::bool_of(j, "plain_shell");
  p.cursor = low_bits<std::uint8_t>(j, "cursor", p.cursor);
  p.term_program = codec::text_of(j, "term_program");
  p.keep_prompt = codec::bool_of(j, "keep_prompt");
  p.preamble = codec::text_of(j, "preamble");
  if (auto it = j.find("palette"); it != j.end()) c.palette = codec::palette_of(*it);
  if (auto v = codec::text_of(j, "version")) c.version = *v;
  return c;
}

}  // namespace vsl_keeper_host::config
