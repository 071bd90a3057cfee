// Image sequences and headers from untrusted program output: the parsers
// must neither crash nor read outside their input, and what they accept must
// stay within the size limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "term/images.h"

using namespace vsl_term::images;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto f = parse_iterm_file(in))
    if (f->data.empty() || f->data.size() > kMaxImageBytes) __builtin_trap();
  // The input split at each "|" is a run of graphics commands for one reader.
  KittyReader reader;
  for (std::string_view rest = in;;) {
    auto bar = rest.find('|');
    if (auto k = reader.feed(rest.substr(0, bar)))
      if (auto* t = std::get_if<Transmit>(&*k);
          t && (t->data.empty() || t->data.size() > kMaxImageBytes))
        __builtin_trap();
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  (void)pixel_size(in);
  (void)session_image(in);
  return 0;
}
