#pragma once
// The first gate of every page command: a call that a server's run-time grant
// admitted goes on only while both the calling page and the web view's
// current address still belong to that grant's origin. Calls admitted by the
// app's built-in grants go on unchecked here; their commands' guards decide.
#include <optional>
#include <string>
#include <vector>

#include "framework/invoke.h"

namespace bridge {

// The origin of the first grant entry that came from a remote grant: its URL
// pattern without the trailing "*"s and then "/"s. None when no entry did.
std::optional<std::string> sender_of(const std::vector<framework::acl::Entry>* entries);

// Whether a call admitted for `sender` may go on: its page address and the
// web view's current one (when it can be read) are both of that origin.
bool still_of(const std::string& sender, const std::string& page_url,
              const std::optional<std::string>& current_url);

// The dispatcher `next` behind the remote-origin rule. A refused call is
// answered with the leaving text and counts as handled.
framework::InvokeHandler checked(framework::InvokeHandler next);

}  // namespace bridge
