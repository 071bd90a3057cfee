#pragma once
// Whether the gatekeeper vouches for a helper's code: signed with the
// gatekeeper's own leaf certificate under one of the accepted identifiers, or
// listed by its code-directory hash in the code list signed by the maker.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "key/settings.h"
#include "platform/security/requirement.h"

namespace key {

// 40 lower-case hex digits of the SHA-1 of the gatekeeper's leaf signing
// certificate; nullopt when it carries no valid signature with a certificate.
std::optional<std::string> certificate_hash();

// The code-directory hashes (lower-case) listed in `ombrel.code.json` beside
// the helper, when `ombrel.code.json.sig` holds a valid signature of it by the
// code-list key (base64 of a minisign public-key file). Every problem gives an
// empty list.
std::vector<std::string> read_code_list(std::string_view helper_path,
                                        std::string_view public_key = settings::kCodeListKey);

// The list in a code-list file's bytes; empty when any part is malformed.
std::vector<std::string> parse_code_list(std::string_view bytes);

// The signing identifiers accepted together with the own certificate.
std::vector<std::string> signing_identifiers();

std::string code_requirement(std::string_view certificate_hash,
                             const std::vector<std::string>& code_list);
base::Result<security::Requirement> compile_requirement(std::string_view text);

base::Status check_helper_file(std::string_view helper_path,
                               const security::Requirement& requirement);
// The started helper, still stopped before its first instruction.
base::Status check_started_helper(pid_t pid, std::string_view requirement_text);

}  // namespace key
