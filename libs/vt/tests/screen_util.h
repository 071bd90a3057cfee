#pragma once
// Helpers shared by the terminal tests: building terminals and reading screens.
#include <string>
#include <vector>

#include "vt/terminal.h"

namespace vt::testing {

// Replies and events a terminal raised, in order.
struct Recorder : Handler {
  std::string replies;
  std::vector<std::string> titles;
  std::vector<std::pair<std::string, std::string>> clipboard;
  std::vector<std::pair<StringKind, std::string>> side;
  std::vector<bool> sync;
  std::string cwd;
  int bells = 0;
  std::optional<std::string> clipboard_answer;

  void reply(std::string_view b) override { replies += b; }
  void bell() override { ++bells; }
  void title(std::string_view t) override { titles.emplace_back(t); }
  void working_directory(std::string_view u) override { cwd = u; }
  void clipboard_write(std::string_view t, std::string_view d) override {
    clipboard.emplace_back(t, d);
  }
  std::optional<std::string> clipboard_read(std::string_view) override { return clipboard_answer; }
  std::optional<uint32_t> colour_query(int slot) override {
    if (slot == 256) return 0xC0C0C0;
    if (slot == 257) return 0x101010;
    if (slot < 16) return 0x010101u * uint32_t(slot);
    return std::nullopt;
  }
  void side_protocol(StringKind k, std::string_view d) override { side.emplace_back(k, d); }
  void synchronized_update(bool begin) override { sync.push_back(begin); }
};

// The screen rows as text (line_text of each), joined with '\n', trailing empty rows dropped.
inline std::string screen(const Terminal& t) {
  std::string out;
  std::vector<std::string> lines;
  for (int y = 0; y < t.rows(); ++y) lines.push_back(t.line_text(y));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

inline Options size(uint16_t cols, uint16_t rows, size_t history = 100) {
  Options o;
  o.columns = cols;
  o.rows = rows;
  o.history = history;
  return o;
}

}  // namespace vt::testing
