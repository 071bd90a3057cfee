// The local page server's answer to one request head, under known origins
// that come from outside too: the input is the origins, one a line, then a
// NUL, then the head. Every answer is one whole response whose head holds
// exactly the lines it writes, so no origin or request text splits a header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frame_page/frame_page.h"

namespace {

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  std::string_view list = nul == std::string_view::npos ? std::string_view{} : input.substr(0, nul);
  std::string_view head = nul == std::string_view::npos ? input : input.substr(nul + 1);
  std::vector<std::string> origins;
  for (std::size_t start = 0; start < list.size();) {
    auto end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    origins.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }

  frame_page::Setup setup;
  setup.known_origins = [&] { return origins; };
  setup.frame_page = "<p>frame</p>";
  setup.board_page = "<p>board</p>";
  setup.site_page = "<p>site</p>";
  const std::string out = frame_page::respond(head, 47311, setup);

  const auto end = out.find("\r\n\r\n");
  if (end == std::string::npos) std::abort();
  const std::string_view answer_head(out.data(), end + 2);
  const bool found = out.starts_with("HTTP/1.1 200 OK\r\n");
  if (!found && !out.starts_with("HTTP/1.1 404 Not Found\r\n")) std::abort();
  // Status, Connection and Content-Length, then the page's seven headers.
  if (count(answer_head, "\r\n") != (found ? 10u : 3u)) std::abort();
  if (count(answer_head, "\n") != count(answer_head, "\r\n")) std::abort();
  if (answer_head.find('\0') != std::string_view::npos) std::abort();
  return 0;
}
