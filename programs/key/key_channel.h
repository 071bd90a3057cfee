#pragma once
// The key channel: the line protocol by which a vouched-for helper asks the
// gatekeeper to get, set or delete entries. One JSON object per line each way:
//   {"op":"get"|"set"|"delete","account":"<entry name>","value":"<for set>"}
//   {"ok":true} | {"ok":true,"value":"<text>"|null} | {"error":"<text>","ok":false}
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "key/keychain_entries.h"

namespace key {

// Longest request line read (without its line feed). A longer one is answered
// with an error and skipped up to its line feed; the channel stays open.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// The reply line (without its line feed) to one request line whose line feed
// and carriage return are already removed; nullopt for a blank line.
std::optional<std::string> answer_request(std::string_view request, KeychainHandle& handle);

// Serves requests on `channel` until it ends; closes it and drops the handle.
void serve_key_requests(int channel, KeychainHandle handle);

}  // namespace key
