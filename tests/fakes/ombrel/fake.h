#pragma once
// What the parts of the fake helper share: its scenario and its record.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_ombrel {

// The scenario named by OMBREL_FAKE_SCENARIO (an empty object when unset).
const nlohmann::json& scenario();
// scenario()[key], or null.
const nlohmann::json& part(std::string_view key);

// Appends one JSON line to the record file, tagged with this process's id.
void record(nlohmann::json entry);

// Writes `bytes` whole to a file descriptor, ignoring a reader that is gone.
void put(int fd, std::string_view bytes);

int run_lines(const std::vector<std::string>& args);  // run --app, front --app
int term(const std::vector<std::string>& args);       // term start, term close <id>
int open(const std::vector<std::string>& args);       // open [--watch] <card>
int folder(const std::vector<std::string>& args);     // folder <card>

// Serves a helper socket that hands out a huddle key, when the scenario has
// "huddle"; returns at once.
void start_huddle_socket();

}  // namespace fake_ombrel
