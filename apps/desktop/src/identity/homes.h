#pragma once
// Where the helper of each server held on this computer keeps its home.
#include <filesystem>
#include <string>
#include <string_view>

namespace identity {

// The home folder of the helper of the server at `origin`, beside the first
// server's home: that home's last component, a hyphen and the origin's slug
// ("~/.ombrel" and "https://Box.example:8443" give "~/.ombrel-box.example-8443").
std::filesystem::path home_for(const std::filesystem::path& first_home, std::string_view origin);

// The part of a folder name that stands for an origin: what follows "://",
// letters and digits lower-cased, "-" and "." kept, any other character "-",
// at most 80 bytes, hyphens trimmed from both ends.
std::string slug(std::string_view origin);

}  // namespace identity
