/*
 * Turns an address under the page origin into an answer: a body, a content type and, for HTML
 * keys, a security policy. `serve` drives it all: it tries the candidate keys in order, takes the
 * first one the asset table can supply, types the body, then has the policy built. Building the
 * policy also rewrites the body, since the nonces named in the policy must be the ones written
 * into the page, so the two have to be sent together.
 */
#include "framework/assets/assets.h"

#include <algorithm>
#include <random>

#include "base/utf8.h"

namespace framework::assets {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Makes a single pass, so "%2541" becomes "%41" and is not decoded again. A "%" without two hex
// digits after it is kept as it stands. Escapes can produce any byte, which is why the result is
// sanitized as UTF-8 only after the whole text is joined.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return base::utf8::sanitize(out);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // `std::tolower` is undefined for negative values other than EOF, hence the unsigned parameter
  // for bytes above 0x7f.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string fresh_nonce() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Pieces with no words, as after a trailing ";", yield no directive.
std::vector<Directive> split_policy(const std::string& policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::string part = policy.substr(start, end - start);
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      std::size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      // The first word of a piece becomes the name, each later one a new source. The test skips
      // the empty word left by trailing spaces.
      if (j > i) (d.name.empty() ? d.name : d.sources.emplace_back()) = part.substr(i, j - i);
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    start = end + 1;
  }
  return out;
}

// Replaces each placeholder in `body` with a fresh nonce; answers the sources.
std::vector<std::string> place_nonces(std::string& body, std::string_view token) {
  std::vector<std::string> sources;
  for (std::size_t at = body.find(token); at != std::string::npos; at = body.find(token, at)) {
    std::string nonce = fresh_nonce();
    body.replace(at, token.size(), nonce);
    sources.push_back("'nonce-" + nonce + "'");
    // Resumes after the inserted nonce; each placeholder gets a nonce of its own.
    at += nonce.size();
  }
  return sources;
}

void extend(std::vector<Directive>& directives, const std::string& name, const std::vector<std::string>& nonces,
            const std::vector<std::string>& hashes) {
  // With nothing to add the policy must stay as configured: creating an empty-handed script-src
  // would stop scripts from falling back to default-src.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) it = directives.insert(directives.end(), Directive{name, {}});
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.push_back("'self'");
  it->sources.insert(it->sources.end(), nonces.begin(), nonces.end());
  it->sources.insert(it->sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::vector<std::string> candidate_keys(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string path;
  if (url.starts_with(origin) && url.size() > origin.size()) path = std::string(url.substr(origin.size()));
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = percent_decode(path);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);
  return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
}

std::string content_type(std::string_view body, std::string_view requested_path) {
  std::string head = lower(body.substr(0, 64));
  // Skips leading blanks and the bytes of a UTF-8 byte order mark, so neither hides an HTML
  // opening.
  std::size_t lead = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (lead != std::string::npos && (head.compare(lead, 14, "<!doctype html") == 0 || head.compare(lead, 5, "<html") == 0))
    return "text/html";
  auto starts = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the zero bytes. As a plain C string this magic would end at its first
  // byte, be empty and match every body.
  if (starts("\x00\x01\x00\x00"sv) || starts("OTTO") || starts("true")) return "application/font-sfnt";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";

  std::string path(requested_path.substr(0, requested_path.find_first_of("?#")));
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension and so ends
  // up as "text/html".
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : lower(path.substr(dot + 1));
  static const std::map<std::string, std::string> by_extension = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"svg", "image/svg+xml"},    {"png", "image/png"},         {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},         {"woff2", "font/woff2"},      {"wasm", "application/wasm"},
      {"txt", "text/plain"}};
  auto it = by_extension.find(ext);
  return it == by_extension.end() ? "text/html" : it->second;
}

// For "default-src 'self'", one script placeholder given nonce 42 and no hashes, the result is
// "default-src 'self'; script-src 'self' 'nonce-42'", with no style-src added.
std::string html_policy(const std::string& configured, std::string& body, const std::vector<HashSource>& hashes) {
  auto directives = split_policy(configured);
  std::vector<std::string> script_hashes, style_hashes;
  for (const auto& h : hashes) (h.kind == HashSource::Kind::Script ? script_hashes : style_hashes).push_back(h.source);
  extend(directives, "script-src", place_nonces(body, kScriptNonceToken), script_hashes);
  extend(directives, "style-src", place_nonces(body, kStyleNonceToken), style_hashes);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::optional<Served> serve(const Assets& assets, std::string_view url, std::string_view origin,
                            const std::optional<std::string>& configured_csp) {
  std::string requested(url.substr(0, url.find_first_of("?#")));
  requested = requested.starts_with(origin) ? requested.substr(origin.size()) : "";
  for (const auto& key : candidate_keys(url, origin)) {
    auto bytes = assets.get(key);
    if (!bytes) continue;
    Served out{key, std::move(*bytes), {}, {}};
    // Typed by the requested path, not the key found. When "/app.js" is missing and "/index.html"
    // answers, an HTML opening in the body still makes it "text/html", because content is checked
    // before the extension.
    out.mime = content_type(out.body, requested);
    if (key.ends_with(".html")) {
      // A copy, so adding the page's own hashes leaves the shared global list unchanged.
      std::vector<HashSource> hashes = assets.csp_hashes().global;
      if (auto it = assets.csp_hashes().per_page.find(key); it != assets.csp_hashes().per_page.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
      // Placeholders are filled only here; without a configured policy they stay in the body.
      if (configured_csp) out.csp = html_policy(*configured_csp, out.body, hashes);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace framework::assets
