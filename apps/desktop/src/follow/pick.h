#pragma once
// Which helper copy the keeper runs for the first server, asked before every
// start of its helper.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "follow/status.h"

namespace follow {

struct Run {
  std::filesystem::path folder;
  std::optional<std::string> note;  // the reason the helper starts held
  friend bool operator==(const Run&, const Run&) = default;
};
struct Wait {
  std::string words;  // shown while the helper is "starting"; asked again soon
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Fail {
  std::string error;  // the helper shows as failed; asked again later
  friend bool operator==(const Fail&, const Fail&) = default;
};
using Choice = std::variant<Run, Wait, Fail>;

// Installs the shipped helper into root/bin and gives its folder.
using InstallShipped = std::function<base::Result<std::filesystem::path>()>;

// How long the first start waits for the server's build to become known.
inline constexpr std::chrono::seconds kFirstReadWait{20};

// The copy to run: the followed copy of the server's build; before the
// server's build is known, the newest copy newer than the shipped helper;
// otherwise the shipped copy, held with words while it is behind.
Choice pick(Shared& shared, const std::filesystem::path& root,
            const std::optional<std::string>& shipped_build, const InstallShipped& install);

}  // namespace follow
