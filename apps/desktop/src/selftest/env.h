#pragma once
// The self-test's variables as the run reads them: a variable is set when it
// is present and valid UTF-8 text; a number is an unsigned 64-bit decimal
// with an optional leading "+" and nothing else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selftest {

// The variable's text, or none when it is absent or not valid UTF-8.
std::optional<std::string> env(const char* name);
// Whether the variable is present at all, whatever its bytes.
bool present(const char* name);
// The number `text` spells, or none.
std::optional<std::uint64_t> number(std::string_view text);
// The variable as a number, or none when it is unset or no number.
std::optional<std::uint64_t> env_number(const char* name);

}  // namespace selftest
