/*
 * Serves the helper's line protocol on one descriptor. `serve_key_requests` cuts the incoming
 * bytes into lines and passes them to `answer_request`, which checks a request, runs it against
 * the keychain handle and builds the JSON reply. Requests are handled one at a time, so replies go
 * out in the order of the requests. A refused request or a keychain error becomes a reply and the
 * channel stays open; text that is not UTF-8, a failed write or the end of input closes it.
 */
#include "key/key_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/json.h"
#include "base/utf8.h"

namespace key {
namespace {

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// 1 to 8192 bytes from the unpadded base64url alphabet, so "=", spaces and line breaks are
// refused.
bool is_entry_value(std::string_view v) {
  if (v.empty() || v.size() > 8192) return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// nlohmann::json keeps keys sorted, which is the order replies are written in.
std::string failure(std::string_view error) {
  return base::compact(nlohmann::json{{"error", error}, {"ok", false}});
}

std::string success() {
  return base::compact(nlohmann::json{{"ok", true}});
}

std::string reply(const base::Status& done) {
  return done ? success() : failure(done.error());
}

// The pointer leads into `request` and lasts only as long as that object; null when the key is
// absent or its value is not a string.
const std::string* text_field(const nlohmann::json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Writes all of `bytes`; a helper that went away must not end the gatekeeper
// with SIGPIPE, so the write fails instead.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A send may take only part of the bytes; the rest goes in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> answer_request(std::string_view request, KeychainHandle& handle) {
  if (blank(request)) return std::nullopt;
  auto parsed = base::parse_json(request, "the request");
  if (!parsed) return failure("the request is not JSON");
  const nlohmann::json& r = *parsed;
  const std::string* account = r.is_object() ? text_field(r, "account") : nullptr;
  // The account is checked before the operation, so a request wrong in both gets this error.
  if (!account || !is_entry_name(*account)) {
    return failure("the request names no entry the keychain can hold");
  }
  const std::string* op = text_field(r, "op");
  if (op && *op == "get") {
    auto got = keychain_get(handle, *account);
    if (!got) return failure(got.error());
    // A missing entry is a success with a null value, which keeps it apart from a failed lookup.
    nlohmann::json value = *got ? nlohmann::json(**got) : nlohmann::json(nullptr);
    return base::compact(nlohmann::json{{"ok", true}, {"value", std::move(value)}});
  }
  if (op && *op == "set") {
    const std::string* value = text_field(r, "value");
    if (!value || !is_entry_value(*value)) return failure("the value is not one an entry holds");
    return reply(keychain_set(handle, *account, *value));
  }
  if (op && *op == "delete") return reply(keychain_delete(handle, *account));
  return failure("the request asks for nothing the gatekeeper does");
}

void serve_key_requests(int channel, KeychainHandle handle) {
  // Replies go out on a duplicate of the channel. The helper sees the end only when both
  // descriptors are closed.
  int out = ::fcntl(channel, F_DUPFD_CLOEXEC, 3);
  if (out < 0) {
    ::close(channel);
    return;
  }
  // One request: the line without its line feed and one carriage return before
  // it. False ends the channel.
  auto serve_line = [&](std::string_view line) {
    // Returning false here ends the channel without a reply, unlike a line that is merely not
    // JSON.
    if (!base::utf8::valid(line)) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto answer = answer_request(line, handle);
    return !answer || send_all(out, *answer + "\n");
  };

  std::array<char, 8192> buf;  // one buffer for the whole channel
  std::string pending;
  bool skipping = false;  // inside a request that was too long, up to its line feed
  for (;;) {
    ssize_t n = ::read(channel, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without its line feed is still served; one being skipped has had its error
      // reply already.
      if (n == 0 && !skipping && !pending.empty()) serve_line(pending);
      break;
    }
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    bool open = true;
    while (open && !chunk.empty()) {
      std::size_t lf = chunk.find('\n');
      if (skipping) {
        if (lf == std::string_view::npos) break;
        skipping = false;
        chunk.remove_prefix(lf + 1);
        continue;
      }
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        // Checked before the line feed arrives, to bound memory: at most 65536 bytes kept plus a
        // chunk of 8192 makes 73728.
        if (pending.size() > kMaxRequestBytes) {
          pending.clear();
          skipping = true;
          open = send_all(out, failure("the request is too long") + "\n");
        }
        break;
      }
      pending.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      // A line can pass the limit in the chunk that ends it: 65000 bytes kept and 1000 more make
      // 66000. Its line feed is already consumed, so `skipping` stays false, or the next request
      // would be lost.
      if (pending.size() > kMaxRequestBytes) {
        open = send_all(out, failure("the request is too long") + "\n");
      } else {
        open = serve_line(pending);
      }
      pending.clear();
    }
    if (!open) break;
  }
  ::close(out);
  ::close(channel);
}

}  // namespace key
