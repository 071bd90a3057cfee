#pragma once
// The question put to the person before a server may run agents on this
// computer.
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// None for the hosted account service itself (its pages enrol this computer
// without a question); otherwise the question, naming the server's origin and,
// when anything of it is left once cleaned, the name the server gives itself.
std::optional<std::string> enrol_question(std::string_view origin, std::string_view hosted,
                                          std::string_view name);

// A server's own name made safe to show: white space as single blanks,
// only letters, digits and " -_.,&()!#+'" kept, at most 60 characters.
std::string clean_name(std::string_view name);

}  // namespace bridge
