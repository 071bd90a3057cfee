#pragma once
// Handing a kept session to the companion terminal app, Velsar: it is found
// (its program, a setting or the places it is installed), started when it
// does not run, waited for until its control file names a live process and a
// local address, and asked over that address to open the session's socket.
// The control file's token is a secret of the companion: it goes into the
// request's header and nowhere else, never into a log line or an error.
//
// Tier: service — uses only other services, the record and foundation modules.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace velsar {

struct Control {
  std::string url;
  std::string token;
  std::uint32_t pid = 0;
};

// VSL_CONFIG_DIR when set and not empty, else the companion's standard
// folder, where the terminal settings lie too; none without either.
std::optional<std::filesystem::path> control_folder();
// "http://127.0.0.1:" and one or more digits, nothing else.
bool loopback_url(const std::string& url);
// The control in `ai.json` when it counts as running: a loopback url, a
// token, and a pid that a null signal reaches.
std::optional<Control> running();
// Starts the program in a session of its own, stdio on the null device; a
// thread collects its end.
base::Status start(const std::filesystem::path& program);

enum class Asked { Opened, NotReady };
base::Result<Asked> ask(const Control& control, const std::string& socket,
                        const std::optional<std::string>& title);

// Page command.
void kept_velsar(const desktop_main::Caller& caller, app::App& app, std::uint32_t id,
                 desktop_main::Reply reply);

// For tests: how long the command waits for the companion (20 s).
void set_wait_for_tests(std::chrono::milliseconds wait);

}  // namespace velsar
