#pragma once
// Escaping outside text (from pages, servers, helpers) before it goes into a
// log line, so that such text can never start a line of its own or hide
// what follows it.
#include <string>
#include <string_view>

namespace base {

// Backslash becomes "\\", newline "\n", carriage return "\r", tab "\t", every
// other C0 control, DEL and C1 control "\xNN" (C1 by its code point), the
// line and paragraph separators U+2028 and U+2029 "\u2028" and "\u2029", and
// ill-formed UTF-8 bytes "\xNN". Printable text, including non-ASCII, is kept.
std::string escape_control(std::string_view text);

// The same escapes but for the backslash, which is kept: a text that
// escape_control made passes unchanged, and any other text is kept on one
// line. The last guard of every log line, whatever its caller forgot.
std::string one_line(std::string_view text);

}  // namespace base
