#pragma once
// The assistant switch and the meters: `huddle_claude` brings a Claude into
// a huddle or takes it out, `own_meters` reads the helper's meters.
//
// The huddle_link module owns the huddle link of each helper home: outs polled
// from the helper and sent to the server's page, kept lines passed on to the
// helper, and these commands.
// Tier: service — uses only other services, the record and foundation modules.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "huddle_link/link.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace huddle_link {

struct Person {
  std::string key;
  std::string name;
};
void from_json(const nlohmann::json& j, Person& person);

inline constexpr const char* kNotAHuddle = "Not a huddle.";
inline constexpr const char* kNotPeople = "Not a huddle's people.";
inline constexpr const char* kNotAnswering =
    "This computer's helper is not answering. Try again in a moment.";
inline constexpr const char* kTooOld =
    "This computer's helper is too old to bring a Claude into a huddle. Update Ombrel.";

// "Not a huddle." or "Not a huddle's people." for arguments that do not do.
base::Status check_claude(const std::string& huddle, const std::vector<Person>& people);
nlohmann::json claude_request(const std::string& huddle, bool on, const std::vector<Person>& people);
std::string claude_no_answer(const std::string& error);
base::Result<bool> read_claude_answer(const nlohmann::json& reply);
// Asks the home's helper (blocking) and reads its answer.
base::Result<bool> claude(const std::filesystem::path& home, const nlohmann::json& request);

// The helper's meters, or null when asking fails in any way.
nlohmann::json own_meters(const std::filesystem::path& home);
// The meters for a window known to be hidden or minimised are null, and the
// helper is not asked.
nlohmann::json meters_for(const std::filesystem::path& home, bool hidden, bool minimised);

// The sinks the page commands give a link: outs go to the main window's page
// of `origin` as "ombrel:huddle-out", reports to the app log.
OutSink out_sink(const std::shared_ptr<app::App>& app, const std::string& origin);
LogSink log_sink(const std::shared_ptr<app::App>& app);

void huddle_claude(const desktop_main::Caller& caller, app::App& app, const std::string& huddle,
                   bool on, const std::vector<Person>& people, desktop_main::Reply reply);
// The page command `own_meters`.
void own_meters_command(const desktop_main::Caller& caller, app::App& app, desktop_main::Reply reply);

}  // namespace huddle_link
