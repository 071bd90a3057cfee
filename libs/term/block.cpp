/*
 * Turns a submitted command line into the text shown and sent, and lays it out as coloured screen
 * lines. A bare folder change is rewritten for the shell that will read it, and the result's shown
 * half can then go through the layout, which sanitises its input, shortens the folder and cuts
 * each line to the width. Nothing here keeps state between calls. Layout widths are counted in
 * characters, not bytes or display cells.
 */
#include "term/block.h"

#include <algorithm>

#include "base/utf8.h"
#include "term/chars.h"

namespace vsl_term::block {
namespace {

constexpr std::string_view kRule = "\u2500";         // ─
constexpr std::string_view kPromptMark = "\u276f ";  // ❯ and a space: two characters
constexpr std::string_view kIndent = "  ";           // as wide as the prompt mark
constexpr std::string_view kEllipsis = "\u2026";     // …
constexpr std::uint16_t kMinWidth = 12;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Character counts and cuts of valid UTF-8 text: every byte that does not
// continue a character starts one.
bool starts_char(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

std::size_t chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), starts_char));
}

// The cut falls where character n+1 starts, so a multi-byte character is never split; text of n
// characters or fewer comes back whole.
std::string_view first_chars(std::string_view s, std::size_t n) {
  for (std::size_t i = 0, seen = 0; i < s.size(); ++i)
    if (starts_char(s[i]) && seen++ == n) return s.substr(0, i);
  return s;
}

std::string_view last_chars(std::string_view s, std::size_t n) {
  // Without this exit the count, raised before it is compared, would never equal 0 and the whole
  // text would be returned.
  if (n == 0) return {};
  for (std::size_t i = s.size(), seen = 0; i-- > 0;)
    if (starts_char(s[i]) && ++seen == n) return s.substr(i);
  return s;
}

// Expects a lower-case name without its folder. Names of up to ten bytes must match exactly;
// longer ones need only contain the word, which covers "powershell.exe".
bool is_powershell(std::string_view name) {
  if (name.size() <= 10) return name == "pwsh" || name == "pwsh.exe" || name == "powershell";
  return name.find("powershell") != std::string_view::npos;
}

// The folder before the prompt mark, shortened from the front so the first
// command line keeps room on a W-wide screen.
std::string shorten_folder(std::string_view folder, std::size_t command_chars, std::size_t width) {
  // "❯ " (two characters), the command and the space after the folder.
  const std::size_t needed = 2 + command_chars + 1;
  // The test keeps the unsigned subtraction from wrapping when the command alone fills the screen.
  const std::size_t room = width > needed ? width - needed : 0;
  // The folder gets at most half the width but never less than 6. With width 80 and a 10-character
  // command, room is 67 and the limit 40; with a 90-character command, room is 0 and the limit 6,
  // an ellipsis and five characters.
  const std::size_t limit = room < 6 ? 6 : std::min(room, width / 2);
  if (chars(folder) <= limit) return std::string(folder);
  return std::string(kEllipsis).append(last_chars(folder, limit - 1));
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const std::int32_t c = chars::next(text, i);
    if (c >= 0 && chars::is_white_space(static_cast<char32_t>(c))) continue;
    if (!seen) begin = at;
    seen = true;
    // Moves only on text, so inner white space is kept once more text follows it, while trailing
    // white space stays outside the result.
    end = i;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

Expanded expand(std::string_view line, std::string_view program) {
  const std::string bare = ascii_lower(trim_space(line));
  if (bare != "cd" && bare != "sl" && bare != "chdir" && bare != "set-location")
    return {std::string(line), std::string(line)};
  // Both separators are cut at, so "C:\Windows\cmd.exe" and "/usr/bin/pwsh" are reduced to their
  // last part.
  if (auto sep = program.find_last_of("/\\"); sep != std::string_view::npos)
    program.remove_prefix(sep + 1);
  const std::string name = ascii_lower(program);
  if (name == "cmd" || name == "cmd.exe") return {"cd ~", "cd /d \"%USERPROFILE%\""};
  if (is_powershell(name)) return {"cd ~", "Set-Location ~"};
  return {"cd", "cd"};
}

std::string display_path(std::string_view path, std::string_view home) {
  if (!path.empty() && !home.empty() && path.starts_with(home)) {
    if (path.size() == home.size()) return "~";
    // A separator must follow the prefix: with home "/home/a", the path "/home/ab" stays as it is.
    const char next = path[home.size()];
    if (next == '/' || next == '\\') return std::string("~").append(path.substr(home.size()));
  }
  return std::string(path);
}

std::vector<engine::BlockLine> block_lines(std::string_view shown_text, std::string_view cwd,
                                           std::string_view home, std::uint16_t columns,
                                           bool spacer, palette::keeper::Rgb accent) {
  const std::size_t width = std::max(columns, kMinWidth);
  const auto in_accent = [&](std::string text) {
    return engine::BlockLine{std::move(text), accent.r, accent.g, accent.b};
  };
  // Half the channel plus 40 gives at most 167, so the cast loses nothing; 200 becomes 140.
  const auto halved = [](std::uint8_t c) { return static_cast<std::uint8_t>(c / 2 + 40); };

  std::vector<engine::BlockLine> lines;
  if (spacer) lines.push_back(in_accent(""));
  std::string rule;
  for (std::size_t i = 0; i < width; ++i) rule += kRule;
  lines.push_back({std::move(rule), halved(accent.r), halved(accent.g), halved(accent.b)});

  // CR LF counts as LF; every LF starts a line, a final one an empty line.
  const std::string text = base::utf8::sanitize(shown_text);
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
  const std::string folder = display_path(base::utf8::sanitize(cwd), base::utf8::sanitize(home));
  std::string_view rest = shown;
  for (bool first = true;; first = false) {
    // Without a line feed, substr takes all that is left and the loop ends after this line. Empty
    // text therefore still yields one line with the prompt mark.
    const auto lf = rest.find('\n');
    const std::string_view command = rest.substr(0, lf);
    std::string line;
    if (!first) {
      line.append(kIndent);
    } else {
      if (!folder.empty()) line.append(shorten_folder(folder, chars(command), width)).append(" ");
      line.append(kPromptMark);
    }
    line.append(command);
    // Text beyond the width is cut, not wrapped, so each input line makes exactly one block line.
    lines.push_back(in_accent(std::string(first_chars(line, width))));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

bool line_is_blank(std::string_view text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) return true;
    text.remove_prefix(lf + 1);
  }
  std::string_view line = text.substr(0, text.find('\n'));
  return trim_space(line).empty();
}

}  // namespace vsl_term::block
