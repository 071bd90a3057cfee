/*
 * Drives the kept-session test one cycle at a time and collects findings as key and JSON pairs.
 * The first cycle that sees a drawer view becomes the base; from then on the distance from it
 * picks rows of a fixed timeline, whose actions run page scripts or record readings. Scripts leave
 * their results in the page, so a probe and its reading sit in different rows or are split by a
 * pause. With a command file, scenario "2" also carries out the lines added there. KeptRun carries
 * both positions between calls.
 */
#include "selftest/kept_step.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/file.h"
#include "base/utf8.h"
#include "selftest/env.h"
#include "selftest/ids.h"
#include "selftest/kept_scripts.h"
#include "selftest/probes.h"

namespace selftest {

using nlohmann::json;
namespace scripts = kept_scripts;

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !base::utf8::valid(text)) return std::nullopt;
  return text;
}

struct Row {
  std::uint64_t d;
  const char* scenario;  // null: every scenario
  KeptAct act;
};

// Scenario "2" rows run only without a command file.
constexpr Row kTimeline[] = {
    {6, nullptr, KeptAct::DrawerProbe},     {8, "seal", KeptAct::Seal},
    {12, "landed", KeptAct::LandedStarted}, {18, "1", KeptAct::KeyD},
    {18, "order1", KeptAct::KeyT},          {24, "landed", KeptAct::LandedRemove},
    {26, "1", KeptAct::KeyShiftE},          {26, "order1", KeptAct::KeyT},
    {28, "2", KeptAct::CountEarly},         {30, "order1", KeptAct::TypeOrder},
    {34, "1", KeptAct::MarkerLoop},         {34, "order1", KeptAct::TabDrag},
    {34, "2", KeptAct::Interrupt},          {40, "2", KeptAct::CountAfter},
    {44, nullptr, KeptAct::Tabs},           {48, nullptr, KeptAct::Look},
    {50, "1", KeptAct::ShowWithHole},       {50, "2", KeptAct::CountLater},
    {52, "1", KeptAct::ShowNoClip},         {52, "2", KeptAct::CloseAll},
    {54, "1", KeptAct::ShowBack},           {56, "1", KeptAct::Back},
    {56, "order2", KeptAct::CloseAll},      {64, "2", KeptAct::AfterClose},
    {64, "order2", KeptAct::AfterClose},    {64, "landed", KeptAct::LandedLook},
    {68, "landed", KeptAct::LandedMove},    {80, "landed", KeptAct::LandedInterrupt},
    {84, "landed", KeptAct::LandedEcho},    {96, "landed", KeptAct::LandedMovedLook},
    {104, "landed", KeptAct::LandedClose},  {112, "landed", KeptAct::AfterClose},
};

json owners_of(const json& report) {
  return report.is_object() && report.contains("owners") ? report["owners"] : json(nullptr);
}

// The numerically smallest session the report names.
std::optional<std::uint32_t> first_of(const json& report) {
  auto ids = owner_ids(owners_of(report));
  if (ids.empty()) return std::nullopt;
  return *std::ranges::min_element(ids);
}

void close_kept(KeptWorld& world) {
  for (auto id : owner_ids(owners_of(world.kept_report())))
    if (world.drawer_view()) world.drawer_eval(scripts::close(id));
}

json view_of(const json& report) {
  return report.is_object() && report.contains("view") ? report["view"] : json(nullptr);
}

json count_of(const std::string& count_file) {
  auto n = read_count(count_file);
  return n ? json(*n) : json(nullptr);
}

bool removed(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  // With an error code, remove_all does not throw, and its return value is no real count when it
  // fails. A folder that was not there gives 0 without an error, which also counts as not removed.
  auto n = std::filesystem::remove_all(folder, ec);
  return !ec && n > 0;
}

void act(KeptWorld& world, KeptAct what, const std::string& count_file, Entries& entries) {
  auto add = [&](const char* key, json value) { entries.emplace_back(key, std::move(value)); };
  // Targets the lowest session id in a fresh report; with no session, nothing is typed and nothing
  // is recorded.
  auto type_first = [&](const std::string& data) {
    if (auto id = first_of(world.kept_report())) world.drawer_eval(scripts::write(*id, data));
  };
  switch (what) {
    case KeptAct::DrawerProbe:
      return world.drawer_eval(scripts::kDrawerProbe);
    case KeptAct::Seal:
      if (auto file = env("OMBREL_SELF_TEST_SEAL_DRAWER"))
        if (auto text = read_text(*file)) world.drawer_eval(*text);
      return;
    case KeptAct::LandedStarted:
      return add("landedStarted", {{"app", world.kept_report()}, {"ids", json::array()}});
    case KeptAct::KeyD:
      return world.drawer_eval(kept_key("d"));
    case KeptAct::KeyT:
      return world.drawer_eval(kept_key("t"));
    case KeptAct::KeyShiftE:
      return world.drawer_eval(kept_key("E"));
    case KeptAct::LandedRemove:
      return add("landedRemoved", removed(env("OMBREL_SELF_TEST_LANDED_FOLDER").value_or("")));
    case KeptAct::CountEarly:
      return add("keptCountEarly", count_of(count_file));
    case KeptAct::TypeOrder:
      // The quotes make typed and printed text differ: the input line shows order-"marker", while
      // only the shell's output reads order-marker. The carriage return submits the line.
      return type_first("echo order-\"marker\"\r");
    case KeptAct::MarkerLoop:
      return type_first(scripts::marker_loop(count_file));
    case KeptAct::TabDrag:
      return world.drawer_eval(scripts::kTabDrag);
    case KeptAct::Interrupt:
      // The count is read before Control-C goes out, as a baseline. CountAfter follows 6 cycles
      // later and CountLater 10 after that, so a counter that has stopped shows the same number in
      // both.
      add("keptCountBefore", count_of(count_file));
      return type_first("\x03");
    case KeptAct::CountAfter:
      return add("keptCountAfter", count_of(count_file));
    case KeptAct::Tabs:
      return world.drawer_eval(scripts::kTabs);
    case KeptAct::Look: {
      // Reads what the Tabs script left in the page 4 cycles earlier. The screen's id comes from
      // the very report stored as keptApp, so both entries speak of the same session.
      add("keptPage", world.drawer_says());
      json report = world.kept_report();
      add("keptApp", report);
      auto id = first_of(report);
      add("keptScreen", id ? world.screen(*id) : json(nullptr));
      return;
    }
    case KeptAct::ShowWithHole:
      return world.main_eval(scripts::drawer_show(true, true));
    case KeptAct::CountLater:
      return add("keptCountLater", count_of(count_file));
    case KeptAct::ShowNoClip:
      // The view is recorded as the previous drawer_show left it, and only then is the next call
      // sent. So drawerMenu describes the call from offset 50, drawerModal the one from 52 and
      // drawerBack the one from 54.
      add("drawerMenu", view_of(world.kept_report()));
      return world.main_eval(scripts::drawer_show(false, false));
    case KeptAct::ShowBack:
      add("drawerModal", view_of(world.kept_report()));
      return world.main_eval(scripts::drawer_show(true, false));
    case KeptAct::Back:
      return add("drawerBack", view_of(world.kept_report()));
    case KeptAct::CloseAll:
    case KeptAct::LandedClose:
      return close_kept(world);
    case KeptAct::AfterClose:
      return add("keptAfterClose", world.kept_report());
    case KeptAct::LandedLook:
    case KeptAct::LandedMovedLook: {
      const bool moved = what == KeptAct::LandedMovedLook;
      world.drawer_eval(scripts::kLeftSessions);
      // Gives the page 300 ms to store its findings before drawer_says reads them.
      world.pause(std::chrono::milliseconds(300));
      add(moved ? "landedMovedPage" : "landedPage", world.drawer_says());
      add(moved ? "landedMovedApp" : "landedApp", world.kept_report());
      if (moved) add("landedScreen", world.screen(0));
      return;
    }
    case KeptAct::LandedMove:
      return world.drawer_eval(scripts::kMoveLeft);
    case KeptAct::LandedInterrupt:
      return world.drawer_eval(scripts::write_noted(0, "\x03"));
    case KeptAct::LandedEcho:
      return world.drawer_eval(scripts::write(0, "echo moved-\"ok\"\r"));
  }
}

// Runs one command line; empty lines and unknown words do nothing. For example, "write 3 ls -la"
// types "ls -la" and a carriage return into session 3. In "write" and "velsar", an id that
// session_id turns down falls back to 0.
void carry_out(KeptWorld& world, const std::filesystem::path& file, const std::string& line) {
  auto [word, first, rest] = split_command(line);
  if (word == "done") {
    KEPT_STOP = true;
  } else if (word == "write") {
    const std::string data = rest + "\r";
    world.drawer_eval(scripts::write(session_id(first).value_or(0), data));
  } else if (word == "close") {
    close_kept(world);
  } else if (word == "velsar") {
    world.drawer_eval(scripts::velsar(session_id(first).value_or(0)));
  } else if (word == "report") {
    if (world.drawer_view()) world.drawer_eval(scripts::kTabs);
    world.pause(std::chrono::milliseconds(300));
    // The id is the third part here, since the second names the snapshot: "report a 3" reads
    // session 3 and writes to the command file's path with ".a" added.
    auto id = session_id(rest);
    // The replace handler used in the dump swaps invalid UTF-8 for a replacement character, where
    // the default one would throw.
    json snapshot = {{"app", world.kept_report()},
                     {"page", world.drawer_says()},
                     {"screen", id ? world.screen(*id) : json(nullptr)}};
    (void)base::write_whole(snapshot_path(file, first),
                            snapshot.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

void run_command_file(KeptWorld& world, KeptRun& run, const std::filesystem::path& file,
                      Entries& entries) {
  auto text = read_text(file);
  auto lines = text ? command_lines(*text) : std::vector<std::string>{};
  // Starts after the lines handled in earlier cycles: with 2 done and 5 present, indexes 2 to 4
  // run. The min keeps the start in range when the file now has fewer lines.
  for (std::size_t i = std::min<std::size_t>(run.done_lines.load(), lines.size()); i < lines.size();
       ++i)
    carry_out(world, file, lines[i]);
  run.done_lines = lines.size();
  const bool closed =
      std::ranges::any_of(entries, [](const auto& e) { return e.first == "keptAfterClose"; });
  if (KEPT_STOP && !closed) entries.emplace_back("keptAfterClose", world.kept_report());
}

}  // namespace

// Odd offsets and those outside 6 to 112 return at once, so a new timeline row needs an even
// offset in that range, or the guard must change too. At offset 50, scenario "1" gets
// ShowWithHole, while "2" gets CountLater, or nothing with a command file.
std::vector<KeptAct> kept_due(std::string_view scenario, bool command_file, std::uint64_t d) {
  std::vector<KeptAct> out;
  if (d % 2 == 1 || d < 6 || d > 112) return out;
  for (const auto& row : kTimeline) {
    if (row.d != d) continue;
    if (row.scenario && (scenario != row.scenario || (scenario == "2" && command_file))) continue;
    out.push_back(row.act);
  }
  return out;
}

void kept_cycle(KeptWorld& world, KeptRun& run, const std::string& scenario, std::uint64_t cycle,
                Entries& entries) {
  // Zero means no base yet, and until there is one neither timeline nor command file is touched.
  // If the drawer view first appears at cycle 10, cycle 16 has offset 6 and runs DrawerProbe.
  if (run.base.load() == 0) {
    if (!world.drawer_view()) return;
    run.base.exchange(cycle);
  }
  const std::string count_file = env("OMBREL_SELF_TEST_KEPT_COUNT").value_or("");
  auto command_file = env("OMBREL_SELF_TEST_KEPT_DO");
  // Commands run ahead of the rows due in the same cycle. Rows without a scenario, such as Tabs
  // and Look, still run alongside a command file.
  if (scenario == "2" && command_file) run_command_file(world, run, *command_file, entries);
  for (auto what : kept_due(scenario, command_file.has_value(), cycle - run.base.load()))
    act(world, what, count_file, entries);
}

std::vector<std::string> command_lines(std::string_view text) {
  std::vector<std::string> out;
  // For example, "a\r\n\nb" gives "a", "" and "b". Empty lines in the middle are kept, so
  // positions in the result match the line count held in done_lines.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

CommandLine split_command(std::string_view line) {
  CommandLine out;
  auto first_space = line.find(' ');
  out.word = line.substr(0, first_space);
  // Missing parts stay empty. Two spaces in a row give an empty first argument: "report  x" yields
  // first "" and rest "x".
  if (first_space == std::string_view::npos) return out;
  line.remove_prefix(first_space + 1);
  auto second_space = line.find(' ');
  out.first = line.substr(0, second_space);
  if (second_space != std::string_view::npos) out.rest = line.substr(second_space + 1);
  return out;
}

std::filesystem::path snapshot_path(const std::filesystem::path& file, const std::string& name) {
  return file.string() + "." + name;
}

}  // namespace selftest
