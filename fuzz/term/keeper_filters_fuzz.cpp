// The keeper build's shell-integration filter, typeahead cleaning and command
// block lines take program output and typed keys: none may crash, the filter
// may hold back at most its limit, and every cleaned text must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "term/block.h"
#include "term/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The input split at each 0xFF byte is a run of reads for one filter.
  vsl_term::shell::OscFilter filter(true);
  std::string out;
  std::vector<vsl_term::shell::ShellEvent> events;
  std::size_t fed = 0;
  for (std::string_view rest = in;;) {
    auto cut = rest.find('\xff');
    auto read = rest.substr(0, cut);
    filter.feed(read, out, events);
    fed += read.size();
    if (out.size() > fed) __builtin_trap();
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  for (const auto& e : events)
    if (e.kind == vsl_term::shell::ShellEvent::Kind::Typeahead &&
        !base::utf8::valid(vsl_term::shell::clean_typeahead(e.text)))
      __builtin_trap();
  if (!base::utf8::valid(vsl_term::shell::clean_typeahead(in))) __builtin_trap();

  std::string text = base::utf8::sanitize(in);
  auto lines = vsl_term::block::block_lines(text, text, "/home/a", static_cast<std::uint16_t>(size % 300),
                                            size % 2 == 0, {1, 2, 3});
  if (lines.size() < 2) __builtin_trap();
  (void)vsl_term::block::expand(text, text);
  (void)vsl_term::block::line_is_blank(text, size % 7);
  return 0;
}
