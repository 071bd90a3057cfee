#pragma once
// Installing an app update on Linux, once the updater has checked its
// signature: the archive is unpacked into a new folder beside the
// installation, and the two folders are swapped in one atomic rename, so the
// installation is either wholly old or wholly new. The old one is kept
// beside it until the new program has settled (it showed that it runs and
// kept running a while): `put_back` swaps it in again, `settle` removes it.
// The process that installs holds a lock on the installation's parent folder
// from the unpacking to the settling, so a start that finds folders beside
// the installation and no lock held knows they were left by an install that
// was killed, and sweeps them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/settings.h"

namespace update {

// The program an update must hold.
inline constexpr std::string_view kProgram = "ombrel-desktop";
// The file that marks a folder as an installation the app may replace, so a
// program run from a shared folder (/usr/bin, a build tree) never swaps it.
// Every install writes it into the new folder.
inline constexpr std::string_view kMarker = ".ombrel-installation";

// What an archive may take, so a hostile server cannot fill the disk.
struct Limits {
  std::uint64_t archive = settings::kMaxArchive;
  std::uint64_t unpacked = settings::kMaxUnpacked;
  std::uint64_t entries = settings::kMaxEntries;
};

// Where updates go: $OMBREL_INSTALL_DIR when set, else the folder of the
// running program.
std::filesystem::path install_folder();
// Where the replaced installation waits until the new one is settled.
std::filesystem::path kept_folder(const std::filesystem::path& installed);

// The steps of an install, in order, as `swap_in` tells an observer of
// them (a test ends the process at each).
enum class Step { Locked, Made, Unpacked, Marked, Swapped, Kept };

// Replaces the folder `installed` with the content of `archive` (a gzip
// tar), keeping the old content in `kept_folder`. An existing folder is
// replaced only when it holds the marker. Files take the archive's
// executable bit and nothing else of its modes: 0755 or 0644, folders 0755.
base::Status swap_in(const std::filesystem::path& installed, std::string_view archive,
                     const Limits& limits = {}, const std::function<void(Step)>& at_step = {});
// Puts the kept installation back in place of the new one, which is removed.
base::Status put_back(const std::filesystem::path& installed);
// Removes the kept installation: the new one stays.
void settle(const std::filesystem::path& installed);
// The same for the folder of the last swap of this process, whichever
// installer made it; nothing to do when there was none since.
base::Status put_back_last();
void settle_last();

// At the app's start: when no install holds the lock, removes what an
// install that was killed left beside the installation (a half-unpacked
// folder, or the one before, swapped out but never settled), and answers
// what it removed. Nothing beside a folder without the marker is touched.
std::vector<std::filesystem::path> sweep(const std::filesystem::path& installed);

}  // namespace update
