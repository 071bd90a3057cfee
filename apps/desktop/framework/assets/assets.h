#pragma once
// Serving the app's embedded page files under its page scheme: choosing the
// file for an address, its content type, and the content-security policy of
// HTML answers with the stored hash sources and fresh nonces.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::assets {

// A content-security hash source ("'sha256-…'") and what it covers.
struct HashSource {
  enum class Kind { Script, Style } kind = Kind::Script;
  std::string source;
};

struct CspHashes {
  std::vector<HashSource> global;                            // every HTML page
  std::map<std::string, std::vector<HashSource>> per_page;   // by key, "/index.html"
};

// The page files, keyed by "/" and the file name.
class Assets {
 public:
  virtual ~Assets() = default;
  // The file's plain bytes, or none when absent or unreadable.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual const CspHashes& csp_hashes() const = 0;
};

// The placeholders a page may hold where a fresh script or style nonce goes.
inline constexpr std::string_view kScriptNonceToken = "__FRAMEWORK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceToken = "__FRAMEWORK_STYLE_NONCE__";

struct Served {
  std::string key;   // the table key answered, "/index.html"
  std::string body;
  std::string mime;
  std::optional<std::string> csp;  // HTML answers only
};

// The table key candidates for an address of the page origin `origin`
// ("app://localhost"), first hit wins.
std::vector<std::string> candidate_keys(std::string_view url, std::string_view origin);

// The content type: from the content when it is a known non-text format,
// otherwise from the extension of the requested path.
std::string content_type(std::string_view body, std::string_view requested_path);

// The policy of an HTML answer: the configured policy with 'self', the
// nonces made for `body`'s placeholders (replaced in place) and the hashes.
std::string html_policy(const std::string& configured, std::string& body,
                        const std::vector<HashSource>& hashes);

// Answers an address of the page scheme; none only when even the screens
// page shell is missing.
std::optional<Served> serve(const Assets& assets, std::string_view url, std::string_view origin,
                            const std::optional<std::string>& configured_csp);

}  // namespace framework::assets
