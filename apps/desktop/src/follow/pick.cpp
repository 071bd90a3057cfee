/*
 * Chooses the folder the helper starts from, working on a copy of the shared record. It falls from
 * the followed copy to the newest unpacked one, if the server's build is unknown, and last to the
 * shipped helper.
 */
#include "follow/pick.h"

#include <vector>

#include "follow/words.h"
#include "stamp/stamp.h"

namespace follow {
namespace {

// A build without a count passes; only a known count below the floor is refused.
bool above_floor(const std::string& build) {
  auto count = stamp::count_of(build);
  return !count || *count >= kFloor;
}

Choice install_run(const InstallShipped& install, std::optional<std::string> note) {
  auto folder = install();
  if (!folder) return Fail{folder.error()};
  return Run{*folder, std::move(note)};
}

}  // namespace

Choice pick(Shared& shared, const std::filesystem::path& root,
            const std::optional<std::string>& shipped_build, const InstallShipped& install) {
  Status s = shared.copy();
  Instant started = shared.started();
  auto waited =
      std::chrono::duration_cast<std::chrono::seconds>(shared.clock().monotonic() - started);
  if (!s.read && waited < kFirstReadWait) return Wait{"Checking which helper your server runs…"};

  if (s.copy && whole(s.copy->folder) && above_floor(s.copy->build)) return Run{s.copy->folder, {}};

  if (!s.expected) {
    const Copy* best = nullptr;
    std::optional<std::string> best_date;
    // best points into this list, so it must stay unchanged until the folder is returned.
    std::vector<Copy> listed = copies(root);
    for (const Copy& c : listed) {
      // If the shipped build is unknown, every copy is a candidate.
      if (shipped_build && !stamp::older(*shipped_build, c.build)) continue;
      auto date = stamp::date_of(c.build);
      // Later listings win ties; an undated build ranks below every dated one.
      if (!best || (date && (!best_date || *date >= *best_date)) || (!date && !best_date)) {
        best = &c;
        best_date = date;
      }
    }
    if (best) return Run{best->folder, {}};
    return install_run(install, std::nullopt);
  }
  // Empty hold words let the shipped helper start normally.
  return install_run(install,
                     hold_words(shipped_build, *s.expected, s.problem.has_value(), s.getting));
}

}  // namespace follow
