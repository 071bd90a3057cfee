#include "app/problems.h"

#include <fcntl.h>
#include <unistd.h>

#include "applog/applog.h"
#include "base/file.h"
#include "base/utf8.h"

namespace app {

namespace {

// The first `max` characters (code points) of `text`, made valid UTF-8 first.
std::string first_chars(std::string_view text, std::size_t max) {
  std::string valid = base::utf8::sanitize(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) == 0x80) continue;
    if (chars++ == max) return valid.substr(0, i);
  }
  return valid;
}

// One plain write over the old content, private to the person like the log.
void write_plain(const std::filesystem::path& file, const std::string& text) {
  const int fd = base::open_private(file, O_TRUNC);
  if (fd < 0) return;
  base::write_all(fd, text);  // a failed write is ignored, as the log's are
  ::close(fd);
}

}  // namespace

std::filesystem::path problems_file(const std::filesystem::path& log_file) {
  return log_file.parent_path() / "app-problems.json";
}

std::vector<nlohmann::json> load_waiting(const std::filesystem::path& log_file) {
  auto text = base::read_file(problems_file(log_file), kMaxFile);
  if (!text) return {};
  // Only white space may follow the array; the parser's own rule is the same.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<nlohmann::json> list;
  for (auto& value : parsed) {
    if (list.size() == kMaxWaiting) break;
    list.push_back(std::move(value));
  }
  return list;
}

void Waiting::add(std::string_view what, std::string_view where, std::string_view detail,
                  const std::function<void()>& announce) {
  std::string line = "problem: " + applog::outside(where) + ": " + applog::outside(what);
  if (!detail.empty()) line += ": " + applog::outside(detail);
  applog::write(log_file_, line);
  {
    std::lock_guard lock(mutex_);
    if (list_.size() >= kMaxWaiting)
      list_.erase(list_.begin(), list_.begin() + (list_.size() - kMaxWaiting + 1));
    // Keys in byte order: nlohmann::json's object is sorted.
    list_.push_back(nlohmann::json{{"detail", first_chars(detail, 4000)},
                                   {"what", first_chars(what, 300)},
                                   {"where", first_chars(where, 300)}});
    write_plain(file_, nlohmann::json(list_).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace));
  }
  if (announce) announce();
}

std::vector<nlohmann::json> Waiting::take() {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> taken;
  taken.swap(list_);
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
  return taken;
}

std::vector<nlohmann::json> Waiting::copy() const {
  std::lock_guard lock(mutex_);
  return list_;
}

}  // namespace app
