// Web addresses: parsing never crashes, and a parsed address reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line may name a base for the rest.
  std::size_t nl = text.find('\n');
  auto base = nl == std::string_view::npos ? base::Url::parse("http://a.example/b/c")
                                           : base::Url::parse(text.substr(0, nl));
  std::string_view input = nl == std::string_view::npos ? text : text.substr(nl + 1);
  auto url = base ? base::Url::parse(input, &*base) : base::Url::parse(input);
  if (url) {
    auto again = base::Url::parse(url->href());
    if (!again || again->href() != url->href() || again->origin() != url->origin()) std::abort();
  }
  (void)base::form_encode(base::form_decode(text));
  return 0;
}
