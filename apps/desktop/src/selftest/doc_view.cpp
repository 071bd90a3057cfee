/*
 * Answers each call with the same fixed error; the parameters are unnamed because none is read,
 * and the signature alone ties the body to its command.
 */
#include "selftest/doc_view.h"

namespace selftest {

base::Result<nlohmann::json> self_test_doc_view(const desktop_main::Caller&, app::App&, std::string,
                                                std::optional<std::string>,
                                                std::optional<nlohmann::json>,
                                                std::optional<std::uint64_t>,
                                                std::optional<std::int32_t>) {
  return base::fail(kOnlySelfTestPage);
}

}  // namespace selftest
