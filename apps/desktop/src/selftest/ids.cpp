/*
 * Parses session numbers strictly and picks them out of an object's keys, skipping keys that do
 * not parse.
 */
#include "selftest/ids.h"

#include <charconv>

namespace selftest {

std::optional<std::uint32_t> session_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  // Overflow such as "4294967296" sets `ec`; trailing text such as "7x" leaves `end` short.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::uint32_t> owner_ids(const nlohmann::json& owners) {
  std::vector<std::uint32_t> out;
  if (!owners.is_object()) return out;
  // Keys "7" and "07" both yield 7, so the result may hold duplicates.
  for (const auto& [key, _] : owners.items())
    if (auto id = session_id(key)) out.push_back(*id);
  return out;
}

}  // namespace selftest
