#pragma once
// The kept-session step's parts: its timeline of actions counted in cycles
// from the first cycle with a drawer view, the command file an outside
// runner steers scenario "2" with, and what the step reaches of the app,
// behind an interface so that tables can walk the step cycle by cycle.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "selftest/steps.h"

namespace selftest {

// What the step does to and reads of the app.
class KeptWorld {
 public:
  virtual ~KeptWorld() = default;
  virtual bool drawer_view() = 0;
  // Runs a script in the drawer page; nothing without a drawer view.
  virtual void drawer_eval(const std::string& script) = 0;
  virtual void main_eval(const std::string& script) = 0;
  // The drawer page's findings; {"noView": true} without a drawer view.
  virtual nlohmann::json drawer_says() = 0;
  virtual nlohmann::json kept_report() = 0;
  // Session `id`'s text from its keeper host, or null when it cannot be had.
  virtual nlohmann::json screen(std::uint32_t id) = 0;
  virtual void pause(std::chrono::milliseconds wait) = 0;
};

// The step's state for one run of the app.
struct KeptRun {
  std::atomic<std::uint64_t> base{0};        // the cycle the drawer view was first seen
  std::atomic<std::uint64_t> done_lines{0};  // command-file lines carried out
};

enum class KeptAct {
  DrawerProbe,
  Seal,
  LandedStarted,
  KeyD,
  KeyT,
  LandedRemove,
  KeyShiftE,
  CountEarly,
  TypeOrder,
  MarkerLoop,
  TabDrag,
  Interrupt,
  CountAfter,
  Tabs,
  Look,
  ShowWithHole,
  CountLater,
  ShowNoClip,
  CloseAll,
  ShowBack,
  Back,
  AfterClose,
  LandedLook,
  LandedMove,
  LandedInterrupt,
  LandedEcho,
  LandedMovedLook,
  LandedClose,
};

// The actions of offset `d` for `scenario`; scenario "2" has its own rows
// only without a command file.
std::vector<KeptAct> kept_due(std::string_view scenario, bool command_file, std::uint64_t d);

// One call of the step.
void kept_cycle(KeptWorld& world, KeptRun& run, const std::string& scenario, std::uint64_t cycle,
                Entries& entries);

// The command file's lines: split at line feeds, a carriage return before
// one dropped, a last line without one kept, no empty line after a final one.
std::vector<std::string> command_lines(std::string_view text);
struct CommandLine {
  std::string word, first, rest;
};
// The word, the first argument and the rest, split at the first two spaces.
CommandLine split_command(std::string_view line);
// Where "report <name>" writes: the command file's path text, ".", the name.
std::filesystem::path snapshot_path(const std::filesystem::path& file, const std::string& name);

}  // namespace selftest
