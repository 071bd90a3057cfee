#pragma once
// The card-terminal step's parts: the phases it walks the card terminal
// through, cycle by cycle, and what it reaches of the app, behind an
// interface so that tables can walk the phases without an app.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "selftest/steps.h"

namespace selftest {

class TermWorld {
 public:
  virtual ~TermWorld() = default;
  virtual nlohmann::json term_report() = 0;
  virtual nlohmann::json kept_report() = 0;
  // Whether the companion terminal app's program can keep shells.
  virtual bool companion() = 0;
  virtual bool card_view() = 0;
  // Runs a script in the card page; nothing without a card view.
  virtual void card_eval(const std::string& script) = 0;
  // The card page's answer to `expression` decoded as findings; the card view must exist.
  virtual nlohmann::json card_findings(const std::string& expression) = 0;
  // Sends the card probe to the card page and logs how the sending went.
  virtual void send_card_probe() = 0;
  virtual void main_eval(const std::string& script) = 0;
  virtual nlohmann::json page_says(const std::string& expression) = 0;
  virtual std::optional<bool> term_shown() = 0;
  virtual void term_visibility() = 0;
  virtual void show_server(const std::string& path) = 0;
};

// The step's state for one run of the app.
struct TermRun {
  std::atomic<bool> started{false};
  std::mutex mu;  // guards phase and at, held only to read or write them
  std::int32_t phase = 0;
  std::uint64_t at = 0;  // the cycle the phase began in
};

// One call of the step; sets TERM_DONE once the last phase is through.
void term_cycle(TermWorld& world, TermRun& run, std::uint64_t cycle, Entries& entries);

// A report's screen text, empty when it has none.
std::string screen_of(const nlohmann::json& report);
// Stepped into the card: mode "in" and the helper started into it.
bool stepped_in(const nlohmann::json& report);
// Watching again: mode "watching", running, started to watch and never into the card.
bool watching_again(const nlohmann::json& report);

}  // namespace selftest
