#pragma once
// Running a small program to its end, its input from the null device and its
// output thrown away.
#include <string>
#include <vector>

#include "base/result.h"

namespace ombrels {

// The exit code, or "{program}: {system error}" when it cannot start, or
// "{program} was stopped" when a signal ended it.
base::Result<int> run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace ombrels
