#include "app/marks.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/utf8.h"

namespace app {

namespace {

nlohmann::json program_value(const MarkFacts& facts) {
  return facts.program ? nlohmann::json(*facts.program) : nlohmann::json(nullptr);
}

// One plain write that replaces the content, after making the home; both
// are the person's alone whatever the umask.
void write_plain(const std::filesystem::path& home, const char* name, const std::string& text) {
  if (!base::make_private_folder(home)) return;
  const int fd = base::open_private(home / name, O_TRUNC);
  if (fd < 0) return;
  (void)base::write_all(fd, text);
  ::close(fd);
}

}  // namespace

std::optional<std::string> running_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  std::string text = path.string();
  // A path that is not text has no faithful form in the file: say unknown.
  if (!base::utf8::valid(text)) return std::nullopt;
  return text;
}

// nlohmann::json keeps object keys sorted, which is the byte order the files use.
std::string installed_text(const MarkFacts& facts) {
  nlohmann::json doc{{"app", "Ombrel"},
                     {"build", facts.build},
                     {"program", program_value(facts)},
                     {"scheme", "ombrel"},
                     {"version", facts.version}};
  return doc.dump() + "\n";
}

std::string mark_text(const MarkFacts& facts) {
  nlohmann::json doc{
      {"app", "Ombrel"}, {"program", program_value(facts)}, {"version", facts.version}};
  return doc.dump() + "\n";
}

void write_installed(const std::filesystem::path& home, const MarkFacts& facts) {
  write_plain(home, "app-installed.json", installed_text(facts));
}

void write_app_mark(const std::filesystem::path& home, const MarkFacts& facts) {
  write_plain(home, "app.json", mark_text(facts));
}

void remove_app_mark(const std::filesystem::path& home) {
  std::error_code ignored;
  std::filesystem::remove(home / "app.json", ignored);
}

}  // namespace app
