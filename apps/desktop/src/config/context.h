#pragma once
// The application context handed to the app framework at start-up: the
// configuration, the permission manifests with the resolved built-in grants,
// the page files, the default window icon and the package facts. It is built
// once, on a thread of its own with an 8 MiB stack, before the loop runs.
#include <functional>
#include <memory>

#include "base/result.h"
#include "framework/context.h"

namespace config {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr int kContextFailureStatus = 101;

// Assembles the context from the fixed data and the page files.
base::Result<framework::Context> build_context(std::shared_ptr<const framework::assets::Assets> pages);

// Runs `make` on a new thread with an 8 MiB stack and waits for it. On
// failure writes one line to standard error and ends the process with
// status 101.
framework::Context create_context_or_exit(const std::function<base::Result<framework::Context>()>& make);

}  // namespace config
