#include "identity/homes.h"

#include "base/utf8.h"

namespace identity {
namespace {

// Length of the UTF-8 character that starts with `lead` (1 for a stray byte).
std::size_t char_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string slug(std::string_view origin) {
  if (auto at = origin.find("://"); at != std::string_view::npos) {
    origin.remove_prefix(at + 3);
    origin = origin.substr(0, origin.find("://"));
  }
  std::string text = base::utf8::sanitize(origin);
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < 80;) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
      out += static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else
      out += '-';  // one hyphen for each character, however many bytes it takes
    i += char_length(c);
  }
  std::size_t start = out.find_first_not_of('-');
  if (start == std::string::npos) return "";
  return out.substr(start, out.find_last_not_of('-') - start + 1);
}

std::filesystem::path home_for(const std::filesystem::path& first_home, std::string_view origin) {
  // "/a/.ombrel/" names the same folder as "/a/.ombrel".
  std::filesystem::path home = first_home;
  while (home.has_relative_path() && home.filename().empty()) home = home.parent_path();
  std::string last = home.filename().string();
  std::filesystem::path parent = home.parent_path();
  if (last.empty() || last == "." || last == "..") {
    last = ".ombrel";
    parent = home;
  }
  return parent / (base::utf8::sanitize(last) + "-" + slug(origin));
}

}  // namespace identity
