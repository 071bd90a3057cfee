// The helper channel's lines: each line of the input parsed as the keeper
// parses the helper's output, and applied to the shown state as an event and
// as a whole state. The state written back reads as the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "helper/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  helper::HelperState state = helper::HelperState::empty("starting");
  for (std::size_t start = 0; start <= input.size();) {
    auto end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!base::utf8::valid(line)) break;
    auto parsed = base::parse_json(line, "The helper's line");
    if (!parsed || !parsed->is_object()) continue;
    helper::HelperState whole = state;
    helper::apply(whole, *parsed, true);
    helper::apply(state, *parsed, false);
    (void)helper::to_ordered_json(whole);

    helper::HelperState again = helper::HelperState::empty("starting");
    helper::apply(again, helper::to_json(state), true);
    again.talk = state.talk;  // never written
    if (!(again == state)) std::abort();
  }
  return 0;
}
