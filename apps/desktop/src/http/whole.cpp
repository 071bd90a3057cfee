#include "http/whole.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace http {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// "bytes 100-199/1000": where the part begins, and the whole's length when
// it is given (not "*").
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-'), slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
    return std::nullopt;
  auto first = number(text.substr(0, dash));
  if (!first || !number(text.substr(dash + 1, slash - dash - 1))) return std::nullopt;
  const std::string_view whole = text.substr(slash + 1);
  if (whole == "*") return ContentRange{*first, std::nullopt};
  auto total = number(whole);
  if (!total) return std::nullopt;
  return ContentRange{*first, total};
}

// What names this version of the body for If-Range: a strong ETag, else
// the date it was last changed; "" when the answer names neither.
std::string version_of(const Response& head) {
  if (auto tag = head.header("ETag"); !tag.empty() && !tag.starts_with("W/")) return tag;
  return head.header("Last-Modified");
}

// Whether another try can fare better.
bool worth_again(const Error& e) {
  switch (e.failure) {
    case Failure::BadAddress:
    case Failure::NameNotFound:
    case Failure::Certificate:
    case Failure::TooLarge:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::expected<Response, Error> get_whole(Request request, const Resume& resume) {
  const std::size_t limit = request.max_body;
  const Headers headers = request.headers;
  request.max_body = 0;  // held to on the whole body, here
  std::string body;
  std::optional<std::uint64_t> total;  // the whole length, once an answer says it
  std::string version;                 // for If-Range
  unsigned fruitless = 0;
  for (;;) {
    const std::size_t before = body.size();
    bool restart = false, too_large = false;
    std::optional<Response> refused;  // an answer outside 200-299
    Request r = request;
    r.headers = headers;
    r.range_from.reset();
    if (!body.empty()) {
      r.range_from = body.size();
      if (!version.empty()) r.headers.emplace_back("If-Range", version);
    }
    r.on_head = [&](const Response& head) {
      // A part is one whatever its status says: some servers send the rest
      // of a range as 200 with its Content-Range.
      const bool part = head.status == 206 || !head.header("Content-Range").empty();
      if (!body.empty() && part && head.status >= 200 && head.status <= 299) {
        auto range = content_range(head.header("Content-Range"));
        // Not the rest of the bytes held: they are dropped, and the next
        // try asks for the whole again.
        if (!range || range->first != body.size() || (total && range->total != total)) {
          restart = true;
          return false;
        }
        if (range->total) total = range->total;
        return true;
      }
      if (!body.empty() && head.status == 416) {
        restart = true;
        return false;
      }
      if (head.status < 200 || head.status > 299) {
        refused = head;
        return false;
      }
      // The whole body from its first byte (also when a range was asked).
      body.clear();
      total = number(head.header("Content-Length"));
      version = version_of(head);
      return true;
    };
    r.on_body = [&](std::string_view part) {
      if (limit && body.size() + part.size() > limit) {
        too_large = true;
        return false;
      }
      body.append(part);
      return true;
    };
    auto sent = send(r);
    if (refused) return std::move(*refused);
    if (too_large)
      return std::unexpected(Error{
          Failure::TooLarge, fmt::format("the answer is longer than the {} bytes allowed", limit)});
    if (restart) {
      body.clear();
      total.reset();
      version.clear();
      continue;
    }
    Error why;
    if (sent) {
      if (!total || body.size() >= *total) {
        sent->body = std::move(body);
        return std::move(*sent);
      }
      why = Error{Failure::Other,
                  fmt::format("the answer ended after {} of its {} bytes", body.size(), *total)};
    } else {
      if (!worth_again(sent.error())) return std::unexpected(sent.error());
      why = std::move(sent.error());
    }
    if (body.size() > before) {
      fruitless = 0;  // taken up again at once, where it stopped
      continue;
    }
    if (++fruitless >= resume.fruitless) return std::unexpected(std::move(why));
    std::this_thread::sleep_for(resume.pause);
  }
}

}  // namespace http
