#pragma once
// How large a helper may be: the archive as downloaded (held whole in memory)
// and its files together once unpacked. Settings with generous defaults, read
// from the environment on first use.
#include <cstdint>

namespace follow {

struct Limits {
  std::uint64_t archive = 419'430'400;     // 400 MiB
  std::uint64_t unpacked = 2'147'483'648;  // 2 GiB
  friend bool operator==(const Limits&, const Limits&) = default;
};

// The limits as given by OMBREL_HELPER_MAX_ARCHIVE_BYTES and
// OMBREL_HELPER_MAX_UNPACKED_BYTES (null: not set); a value that is not a
// whole number above 0 keeps its default.
Limits limits_from(const char* archive, const char* unpacked);
// The limits in force: read from the environment on first use.
Limits limits();
// Replaces them for the rest of the process (tests).
void set_limits(Limits limits);

}  // namespace follow
