// Code lists, minisign files, the proxy settings and requirement texts.
#include <cstdint>
#include <string>

#include "base/minisign.h"
#include "key/code_checks.h"
#include "key/helper_env.h"
#include "platform/security/requirement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  key::parse_code_list(text);
  key::gnome_proxy(text);
  key::environment_proxy({{"https_proxy", std::string(text)}, {"no_proxy", std::string(text)}});
  if (auto r = security::Requirement::compile(text)) r->satisfied_by({"ombrel", "00", {"cert"}});
  // Up to a NUL: a public-key file; after it: a signature file, checked over the whole input.
  std::size_t cut = text.find('\0');
  if (cut != std::string_view::npos) {
    if (auto key = base::minisign::parse_public_key(text.substr(0, cut))) {
      base::minisign::verify(*key, text.substr(cut + 1), text);
    }
  }
  return 0;
}
