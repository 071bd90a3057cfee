#pragma once
// Both ends of a share connection prove that they know the corner's token
// without sending it: the client sends a fresh nonce with a keyed hash of it,
// and the host answers with a different keyed hash of the same nonce. A
// process that took over a stale port learns neither the token nor cards.
#include <optional>
#include <string>
#include <string_view>

namespace toast::share::proof {

// 32 lowercase hexadecimal characters from the system's random source.
std::string new_token();
// What a client puts in its Hello: "{nonce}:{keyed hash}".
std::string client(std::string_view token);
// The nonce of a client's proof when it is right for `token`.
std::optional<std::string> check_client(std::string_view token, std::string_view proof);
// What the host puts in its Welcome for that nonce.
std::string host(std::string_view token, std::string_view nonce);
bool check_host(std::string_view token, std::string_view nonce, std::string_view proof);

}  // namespace toast::share::proof
