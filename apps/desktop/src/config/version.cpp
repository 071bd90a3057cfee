#include "config/version.h"

namespace config {

// Writable, so the compiler never folds the text into its readers: the
// bytes are read from the section as the program file holds them.
[[gnu::section(".ombrel_version"), gnu::used]] char ombrel_version_text[kVersionBytes] = "0.1.28";

std::string version() {
  std::string out;
  const volatile char* text = ombrel_version_text;
  for (std::size_t i = 0; i < kVersionBytes && text[i] != '\0'; ++i) out += text[i];
  return out;
}

}  // namespace config
