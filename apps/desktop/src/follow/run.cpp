/*
 * Carries out one follow run, from the server's app file to a recorded outcome. It first notes
 * which build the server expects, then takes the cheapest way there: the built-in helper, a copy
 * already on disk, or a download that falls back to the published archive. Results go into the
 * shared record, which is published before the host is asked to move the helper. With a front door
 * the whole run is handed to it.
 */
#include "follow/run.h"

#include <fmt/format.h>

#include "follow/copies.h"
#include "follow/unpack.h"
#include "follow/words.h"
#include "stamp/stamp.h"

namespace follow {
namespace {

// Fetches and unpacks the server's build; a copy, or the failure text.
base::Result<Copy> get_build(Host& host, const server::HelperOffer& offer,
                             const std::string& origin, std::string_view key,
                             const Network& network,
                             const std::optional<std::filesystem::path>& toast) {
  // Every failure of the server's own helper, including one while unpacking, leads on to the
  // published helper and is kept for the final message.
  std::string failure;
  const server::HelperFile* file = offer.file_for(kSystem);
  if (!file) {
    failure = offer.problem.value_or("it offers no signed helper for this system.");
  } else if (auto archive = fetch_checked(origin, *file, key, network); !archive) {
    failure = archive.error();
  } else {
    auto copy = unpack(host.root(), *archive, offer.build, toast);
    if (copy) return copy;
    failure = copy.error();
  }

  std::optional<std::string> short_form = offer.commit ? short_commit(*offer.commit) : std::nullopt;
  // Without a usable commit there is nothing to look up, so the first failure stands alone.
  if (!short_form) return base::fail(failure);
  std::string first = sentence(failure);
  auto published = fetch_published(*short_form, key, network);
  if (!published)
    return base::fail(
        "{} And no helper of its version ({}) could be taken from where Ombrel publishes them: {}",
        first, *short_form, published.error());
  host.log(fmt::format(
      "follow: the server serves no helper this app can use ({}); taking the published helper of "
      "its commit {}",
      first, *short_form));
  // Uses the build from the manifest, since that describes this archive; the offer's text may
  // differ although the commit is the same.
  return unpack(host.root(), published->archive, published->build, toast);
}

}  // namespace

void follow(Shared& shared, Host& host, const server::ServerFile& file, std::string_view key,
            const Network& network) {
  if (host.front_door()) {
    host.refresh_front(host.origin(), false);
    return;
  }
  Shared::Turn turn(shared);

  const std::optional<server::HelperOffer>& offer = file.app.helper;
  std::optional<std::string> builtin = shared.edit([&](Status& s) {
    // Setting read is what ends the waiting in pick, so the expected build is recorded in the same
    // edit.
    s.read = true;
    s.expected = offer ? std::optional(offer->build) : std::nullopt;
    return s.builtin;
  });
  if (!offer) {
    shared.edit([](Status& s) {
      s.copy.reset();
      s.problem.reset();
    });
    host.publish();
    return;
  }
  const std::string& build = offer->build;

  if (builtin && stamp::same_build(*builtin, build)) {
    shared.edit([](Status& s) {
      // Dropping the copy makes the built-in build the target in move_if_safe.
      s.copy.reset();
      s.problem.reset();
    });
    host.publish();
    host.move_if_safe();
    return;
  }

  // A build without a count is let through. One below the floor is recorded as a problem, with no
  // download and no move.
  if (auto count = stamp::count_of(build); count && *count < kFloor) {
    shared.edit([&](Status& s) {
      s.copy.reset();
      s.getting = false;
      s.problem = floor_words(build, kFloor);
    });
    host.log(fmt::format("follow: the server names helper {}, below the floor: not taken", build));
    host.publish();
    return;
  }

  for (Copy& c : copies(host.root())) {
    if (!stamp::same_build(c.build, build)) continue;
    shared.edit([&](Status& s) {
      // Moving out of the list element is fine because the function returns before the loop
      // continues.
      s.copy = std::move(c);
      s.problem.reset();
    });
    host.publish();
    host.move_if_safe();
    return;
  }

  std::optional<std::string> origin = host.origin();
  // Leaves before getting is set, as no later step of this run would clear it.
  if (!origin) return;

  auto toast = shared.edit([](Status& s) {
    // Published before the long download so the view can show it. The old copy is dropped so that
    // pick does not start a build the server no longer names.
    s.getting = true;
    s.copy.reset();
    return s.toast;
  });
  host.publish();

  auto copy = get_build(host, *offer, *origin, key, network, toast);
  shared.edit([&](Status& s) {
    // Cleared on success and failure alike; left set, it would keep move_target from offering a
    // move and helper_changed from giving advice.
    s.getting = false;
    if (copy) {
      s.copy = *copy;
      s.problem.reset();
    } else {
      s.problem = sentence(copy.error());
    }
  });
  if (copy)
    host.log(fmt::format("follow: checked and unpacked the server's helper {} into {}", copy->build,
                         copy->folder.string()));
  else
    host.log(fmt::format("follow: the server's helper {}: {}", build, copy.error()));
  host.publish();
  host.move_if_safe();
}

}  // namespace follow
