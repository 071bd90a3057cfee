#pragma once
// Running the helper program for kept shells: a short-lived child with piped
// standard streams, the request on its input as compact JSON, the answer the
// last line of its output that is one JSON value.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "kept/neighbours.h"

namespace kept {

// The helper's command (its path first) and the environment pairs it adds.
base::Result<HelperCommand> term_program(const app::App& app, const std::optional<std::string>& origin);

// Runs `<helper> term <args…>`; waits until the helper ends, at most 30 s:
// a helper still running then is killed and did not answer.
base::Result<nlohmann::json> run_term(const app::App& app, const std::optional<std::string>& origin,
                                      const std::vector<std::string>& args,
                                      const std::optional<nlohmann::json>& request,
                                      const std::optional<std::filesystem::path>& host);

// One run of a program to its end, its two output streams collected.
struct Ran {
  bool success = false;  // exit status 0
  bool ended = false;    // ended with a status or by a signal (else the wait failed)
  bool timed_out = false;  // still running at the bound, and killed
  std::string status;    // the end in words
  std::string out, err;
};
base::Result<Ran> run_to_end(const HelperCommand& command, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& extra_env,
                             const std::optional<std::string>& input);

std::string trimmed(std::string_view text);

void set_helper_limit_for_tests(std::chrono::milliseconds limit);

// The answer among a helper's output: its last line that parses whole as JSON.
std::optional<nlohmann::json> last_json_line(const std::string& output);

}  // namespace kept
