#pragma once
// What the fuzzers of the two terminal engines share: their input read as
// operations with small arguments and runs of program output, the frames
// read back, and the check that the partial frames paint what a full frame
// paints.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame_reader.h"

namespace fuzz {

// Ends the run, saying `what`, unless `ok`.
void check(bool ok, const char* what);

// The frame in `bytes`; ends the run, saying why, when it is not well formed.
frame_reader::Frame read(std::span<const std::uint8_t> bytes);

// Ends the run when a cell of `painted` (drawn from partial frames) looks
// other than the same cell of `full` (one full frame), saying where.
void same_screen(const frame_reader::Canvas& painted, const frame_reader::Canvas& full);

// The input: a byte picks the next operation, the bytes after it are its
// arguments, and output runs up to the next 0xFF.
class Ops {
 public:
  Ops(const std::uint8_t* data, std::size_t size)
      : in_(reinterpret_cast<const char*>(data), size) {}
  bool more() const { return !in_.empty(); }
  // The next byte (0 at the end).
  unsigned op() { return arg(256); }
  // The next byte modulo `mod` (0 at the end).
  unsigned arg(unsigned mod);
  // The bytes up to the next 0xFF (which is left for the next operation).
  std::string_view output();

 private:
  std::string_view in_;
};

}  // namespace fuzz
