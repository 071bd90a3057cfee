/*
 * Supplies the app's fixed settings, parses version texts and draws the window icon in code.
 * record() is built once, on its first call, and keeps the version as plain text. package_facts()
 * parses that text, so a malformed version shows up there as an error and not in record().
 */
#include "config/config.h"
#include "config/version.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace config {

namespace {

// Accepts decimal digits only: "0" passes, "01" fails on its leading zero, "2x" fails because
// parsing stops before the end, and a value beyond 64 bits fails with a range error.
bool number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool identifiers(std::string_view text, bool numeric_no_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The loop also runs with start equal to the size, so a trailing dot is caught: "rc." gives
  // "rc", then an empty identifier at 3, which is refused. "rc.1" ends with start at 5, past its
  // size of 4.
  while (start <= text.size()) {
    std::size_t end = std::min(text.find('.', start), text.size());
    std::string_view id = text.substr(start, end - start);
    if (id.empty()) return false;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
      return false;
    bool digits = std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (numeric_no_leading_zero && digits && id.size() > 1 && id[0] == '0') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

base::Result<Version> parse_version(const std::string& text) {
  Version v;
  std::string_view rest = text;
  // The build part is cut off first because it may hold dashes of its own: "1.2.3+b-5" has the
  // build "b-5" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!identifiers(v.build, false)) return base::fail("Invalid build metadata in version \"{}\"", text);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!identifiers(v.pre_release, true)) return base::fail("Invalid pre-release in version \"{}\"", text);
    rest = rest.substr(0, dash);
  }
  std::size_t a = rest.find('.'), b = a == std::string_view::npos ? a : rest.find('.', a + 1);
  if (b == std::string_view::npos || !number(rest.substr(0, a), v.major) ||
      !number(rest.substr(a + 1, b - a - 1), v.minor) || !number(rest.substr(b + 1), v.patch))
    return base::fail("Invalid version \"{}\"", text);
  return v;
}

std::string content_security_policy() {
  return "default-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
         "connect-src 'self' ws: wss:";
}

const Record& record() {
  static const Record r = [] {
    Record r;
    r.product_name = "Ombrel";
    r.main_binary_name = "ombrel-desktop";
    r.version = version();
    r.identifier = "org.ombrel.desktop";
    r.description = "Ombrel's installed app: a thin window onto your own server, with the helper program inside.";
    r.security.csp = content_security_policy();
    r.frontend_dist = "../dist/screens";
    r.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    r.side_programs = {"../dist/sidecars/ombrel", "../dist/sidecars/tostary", "../dist/sidecars/ombrel-key"};
    // The JSON library turns a braced list of pairs that start with a string into an object, while
    // the lone {"ombrel"} stays an array, so schemes becomes ["ombrel"].
    r.plugins["deep-link"] = {{"desktop", {{"schemes", {"ombrel"}}}}};
    nlohmann::ordered_json updater;
    updater["dangerousInsecureTransportProtocol"] = true;
    updater["endpoints"] = nlohmann::ordered_json::array();
    updater["pubkey"] = "";
    updater["requireSignedVersion"] = true;
    updater["windows"] = {{"installMode", "passive"}};
    r.plugins["updater"] = updater;
    return r;
  }();
  return r;
}

base::Result<PackageFacts> package_facts() {
  auto version = parse_version(record().version);
  if (!version) return std::unexpected(version.error());
  return PackageFacts{record().product_name, *version, record().authors, record().description, record().main_binary_name};
}

std::vector<std::uint8_t> default_window_icon() {
  constexpr int N = 32;
  // All bytes start at 0, so a pixel that is never put stays fully transparent.
  std::vector<std::uint8_t> px(N * N * 4, 0);
  // Does no range check: x and y must lie in 0 to 31. Later calls overwrite earlier ones, so the
  // shapes are drawn from back to front.
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &px[(y * N + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Rounded corners: the three-pixel triangle at each corner stays clear.
      int cx = std::min(x, N - 1 - x), cy = std::min(y, N - 1 - y);
      // cx and cy are the distances to the nearest edges. A sum below 3 holds for six pixels at
      // each corner, 24 in all.
      if (cx + cy < 3) continue;
      put(x, y, 27, 27, 27);
    }
  // The gate: two posts under a lintel and a cross beam.
  for (int y = 6; y <= 26; ++y)
    for (int x = 6; x <= 25; ++x) {
      bool lintel = y >= 6 && y <= 8;
      bool beam = y == 11 && x >= 8 && x <= 23;
      bool post = y >= 9 && ((x >= 8 && x <= 10) || (x >= 21 && x <= 23));
      if (lintel || beam || post) put(x, y, 208, 208, 208);
    }
  // The flame between the posts: a drop with its point upwards.
  for (int y = 14; y <= 26; ++y) {
    double t = (y - 14) / 12.0;
    // Half the flame's width in this row. It is 0 at y = 14, so that row stays empty, nearly 4 at
    // y = 21, which fills x = 12 to 19, and about 1.8 at y = 26, which leaves four pixels.
    double half = 4.0 * std::sin(t * 3.14159 * 0.85);
    for (int x = 12; x <= 19; ++x)
      if (std::abs(x + 0.5 - 16.0) <= half) put(x, y, y > 21 ? 255 : 240, y > 21 ? 196 : 120, 40);
  }
  return px;
}

}  // namespace config
