// Stand-ins until the kept-session and card-terminal steps land: they add no
// entries, and the card terminal reports nothing, so the card terminal's
// shown probe asks its page. This file goes when those steps arrive.
#include "selftest/steps.h"
#include "term/report.h"

namespace selftest {

void term_step(const app::Shared&, std::uint64_t, Entries&) {}
void kept_step(const app::Shared&, const std::string&, std::uint64_t, Entries&) {}

}  // namespace selftest

namespace term {

nlohmann::json report(const app::App&) { return nlohmann::json::object(); }

}  // namespace term
