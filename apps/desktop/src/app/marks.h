#pragma once
// The two files the app leaves in the Ombrel home for the helper's command
// line to read: `app-installed.json` (which app is installed here, rewritten
// at every start) and the app mark `app.json` (the app's own helper runs).
// The app never reads them back; every file error is ignored.
#include <filesystem>
#include <optional>
#include <string>

namespace app {

struct MarkFacts {
  std::string version;                 // the app's version
  std::string build;                   // the app's build stamp
  std::optional<std::string> program;  // the running executable, when known
};

// The running executable's path; none when it cannot be read or is not UTF-8.
std::optional<std::string> running_program();

// The exact texts: compact JSON, keys in byte order, one newline.
std::string installed_text(const MarkFacts& facts);
std::string mark_text(const MarkFacts& facts);

void write_installed(const std::filesystem::path& home, const MarkFacts& facts);
void write_app_mark(const std::filesystem::path& home, const MarkFacts& facts);
void remove_app_mark(const std::filesystem::path& home);

}  // namespace app
