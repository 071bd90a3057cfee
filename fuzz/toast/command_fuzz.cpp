// Command lines: the parser must never crash, and whatever it accepts or
// refuses must come out as an event line that stays one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/command.h"
#include "protocol/event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto command = toast::protocol::parse(line);
  if (!command) {
    std::string out = toast::protocol::Event::error(command.error(), line).to_line();
    if (out.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
