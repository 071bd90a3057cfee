// A page's message to the app, as the framework reads it before any grant
// is checked: whatever a page posts is a call, a refusal the page is answered
// with, the focus word, or nothing, and what a call carries can be copied and
// written out again as the commands do (deep nesting cannot reach them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "framework/message/call_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace message = framework::call_message;
  auto read = message::read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* call = std::get_if<message::Call>(&read)) {
    const nlohmann::json copy = call->args;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (copy != call->args) std::abort();
  } else if (auto* refused = std::get_if<message::Refused>(&read)) {
    if (refused->error.empty()) std::abort();
  }
  return 0;
}
