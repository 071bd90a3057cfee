/*
 * Builds the rule that a helper's code must meet and checks a file or a running process against
 * it. certificate_hash and read_code_list supply the two ways to be accepted, code_requirement
 * joins them into one text in the requirement language, and compile_requirement turns that text
 * into something code can be checked against. The file is checked before the start and the process
 * after it, against the same text. Nothing is kept between calls, so the caller carries the text
 * from one step to the next.
 */
#include "key/code_checks.h"

#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "base/minisign.h"
#include "base/utf8.h"
#include "key/keychain_entries.h"
#include "platform/security/code.h"
#include "platform/security/digest.h"

namespace key {

using namespace security;

namespace {

constexpr std::size_t kMaxCodeListBytes = 1 << 20;
constexpr std::size_t kMaxSignatureBytes = 1 << 14;

// Forty hex digits are the 20 bytes of a code-directory hash. Letting nothing else through also
// matters to code_requirement, which puts the text between quotes unescaped.
bool is_hash(std::string_view s) {
  return s.size() == 40 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::optional<std::string> certificate_hash() {
  auto self = Code::self();
  if (!self) return std::nullopt;
  auto signing = self->signing_information();
  if (!signing || signing->status != kSuccess || signing->info.certificates.empty()) {
    return std::nullopt;
  }
  return hex(sha1(signing->info.certificates.front()));
}

// One bad entry discards the whole list, not just itself. An empty result leaves code_requirement
// with the certificate clause alone.
std::vector<std::string> parse_code_list(std::string_view bytes) {
  auto json = base::parse_json(bytes, "the code list");
  if (!json || !json->is_object()) return {};
  auto hashes = json->find("cdhashes");
  if (hashes == json->end() || !hashes->is_array() || hashes->empty()) return {};
  std::vector<std::string> out;
  for (const auto& h : *hashes) {
    if (!h.is_string() || !is_hash(h.get_ref<const std::string&>())) return {};
    std::string lower = h.get<std::string>();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(std::move(lower));
  }
  return out;
}

std::vector<std::string> read_code_list(std::string_view helper_path, std::string_view public_key) {
  std::filesystem::path folder = std::filesystem::path(helper_path).parent_path();
  // A bare name such as "helper" has no parent path, so its list is looked for in the current
  // folder.
  if (folder.empty()) folder = ".";
  auto list = base::read_file(folder / "ombrel.code.json", kMaxCodeListBytes);
  auto sig = base::read_file(folder / "ombrel.code.json.sig", kMaxSignatureBytes);
  if (!list || !sig || !base::utf8::valid(*sig)) return {};

  std::string key_text;
  if (!unbase64(trim(public_key), key_text) || !base::utf8::valid(key_text)) return {};
  auto key = base::minisign::parse_public_key(key_text);
  // The signature covers the exact bytes in memory, and those same bytes are parsed next. Reading
  // the file again here could yield a list that was never verified.
  if (!key || !base::minisign::verify(*key, *sig, *list)) return {};
  return parse_code_list(*list);
}

std::vector<std::string> signing_identifiers() {
  return {std::string(settings::kHelperIdentifier), "ombrel", "ombrel-aarch64-apple-darwin",
          "ombrel-x86_64-apple-darwin"};
}

std::string code_requirement(std::string_view certificate_hash,
                             const std::vector<std::string>& code_list) {
  std::string identifiers;
  for (const std::string& id : signing_identifiers()) {
    if (!identifiers.empty()) identifiers += " or ";
    identifiers += fmt::format("identifier \"{}\"", id);
  }
  // "and" binds tighter than "or", so the inner parentheses are needed: without them the
  // certificate would be tied to the first identifier only. Each hash then stands as an
  // alternative that needs no certificate.
  std::string out =
      fmt::format("(certificate leaf = H\"{}\" and ({}))", certificate_hash, identifiers);
  for (const std::string& hash : code_list) out += fmt::format(" or cdhash H\"{}\"", hash);
  return out;
}

base::Result<Requirement> compile_requirement(std::string_view text) {
  auto requirement = Requirement::compile(text);
  if (!requirement) {
    return base::fail("the code requirement does not read: {}", status_text(requirement.error()));
  }
  return std::move(*requirement);
}

base::Status check_helper_file(std::string_view helper_path, const Requirement& requirement) {
  auto code = Code::at_path(std::string(helper_path));
  if (!code)
    return base::fail("the helper's signature does not read: {}", status_text(code.error()));
  if (OSStatus status = code->check_validity(requirement); status != kSuccess) {
    return base::fail("the helper is not one the gatekeeper vouches for ({})", status_text(status));
  }
  return {};
}

// Looks the code up by process id, so the answer is about what was started, even if the file at
// the path has changed since check_helper_file.
base::Status check_started_helper(pid_t pid, std::string_view requirement_text) {
  auto requirement = compile_requirement(requirement_text);
  if (!requirement) return std::unexpected(requirement.error());
  auto code = Code::of_process(pid);
  if (!code) {
    return base::fail("the started helper's code could not be found: {}",
                      status_text(code.error()));
  }
  if (OSStatus status = code->check_validity(*requirement); status != kSuccess) {
    return base::fail("the started helper is not one the gatekeeper vouches for ({})",
                      status_text(status));
  }
  return {};
}

}  // namespace key
