#pragma once
// Adding this computer to a server from the server's own page: the person
// here is asked first (unless the server is the hosted account service),
// then the server's helper starts the sign-in under the proposed name, and a
// second call waits until the helper has collected it. The dialog and the
// helper requests run on the blocking pool.
#include <optional>
#include <string>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace bridge {

void add_computer_start(const desktop_main::Caller& caller, app::App& app,
                        std::optional<std::string> name, desktop_main::Reply reply);
void add_computer_wait(const desktop_main::Caller& caller, app::App& app,
                       desktop_main::Reply reply);

// The proposed name trimmed, none when nothing is left; the refusal when it
// is longer than 80 characters or holds a control character.
base::Result<std::optional<std::string>> computer_name(const std::optional<std::string>& name);

inline constexpr std::size_t kMaxComputerName = 80;
inline constexpr const char* kBadName =
    "That name is too long, or has characters a name cannot have.";
inline constexpr const char* kFileNotRead = "The server's file was not read yet.";
inline constexpr const char* kSaidNo = "Not added: you said no on this computer.";
inline constexpr const char* kQuestionTitle = "Run agents on this computer?";

}  // namespace bridge
