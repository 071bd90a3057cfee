#pragma once
// Where the helper serving a home listens: `helper.sock` in the home, or, when
// that path is longer than 100 bytes, a socket under /tmp named by the
// SHA-256 of the home's path. The front module connects through the same rule.
#include <filesystem>

namespace ombrels {

std::filesystem::path helper_socket(const std::filesystem::path& home);
// Whether something accepts a connection on the home's helper socket now.
bool helper_answers(const std::filesystem::path& home);

}  // namespace ombrels
