#pragma once
// A GET of a whole body that finishes on a slow or broken link. A try gives
// up only once nothing arrives for `Request::stall`, not because the whole
// takes long; a try cut short is taken up where it stopped (a range from
// the bytes held, with If-Range when the first answer named its version), so
// a long download never starts from zero again after a cut. What comes
// whole is only the bytes the server sent: the caller checks them (their
// signature, their digest).
#include <chrono>
#include <expected>

#include "http/http.h"

namespace http {

struct Resume {
  // Tries in a row that bring no byte before the last one's error stands.
  unsigned fruitless = 3;
  // The wait before a try that follows a fruitless one.
  std::chrono::milliseconds pause{2000};
};

// `request` is a GET whose `on_head`, `on_body` and `range_from` are this
// function's own. The answer is the last one's status and headers with the
// whole body; an answer outside 200-299 ends it at once, its body unread.
// Addresses that cannot be used, names that do not resolve, certificates
// refused and bodies longer than `max_body` are not tried again.
std::expected<Response, Error> get_whole(Request request, const Resume& resume = {});

}  // namespace http
