#pragma once
// The page script (page_script.js, minified at build time into one line
// ending in a line feed) that every page window runs after the app facts.
#include <string>

namespace windows {

const std::string& page_script();

}  // namespace windows
