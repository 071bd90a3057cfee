#pragma once
// The home folder of the helper that serves a server's huddles and meters.
#include <filesystem>
#include <string>

namespace app {
class App;
}

namespace huddle_lines {

std::filesystem::path helper_home(const app::App& app, const std::string& origin);

}  // namespace huddle_lines
