// The command table against the app's page protocol, and the lookup that
// finds a call's command in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <sstream>

#include "dispatch/commands.h"
#include "support.h"

// Every allocation of this test program is counted, so that a test can tell
// that a stretch of code made none. (GCC cannot see that the replaced pair
// matches and warns at every inlined use.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Constant-initialized, so it is ready for allocations made by other static objects before main.
// It is atomic because threads may allocate at the same time.
std::atomic<long> g_allocations{0};
}
// Replaces the global operator for the whole program. The default array form calls this one, so
// arrays are counted as well.
void* operator new(std::size_t n) {
  g_allocations++;
  // malloc(0) may return null, while operator new must return a real pointer even for size 0, so
  // at least one byte is asked for.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so it must go back through free. Replacing only one side of the
// pair would mix two allocators.
void operator delete(void* p) noexcept {
  std::free(p);
}
// The compiler may choose this sized form when it knows the size, so it has to be replaced along
// with the plain one. The size is not needed.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using desktop_main::Kind;
using desktop_main::Type;

// Each command as the protocol gives it: name, S(ync) or A(sync), * when it
// reads the app state record, then key:type for its arguments in order.
const char* const kProtocol[] = {
    "caffeine_on S* minutes:u32?",
    "caffeine_off S*",
    "caffeine_status S*",
    "open_ombrels S*",
    "reveal_download S* id:u64",
    "close_screen S*",
    "quit_app S*",
    "account_ombrels S*",
    "add_computer_start A* name:str?",
    "add_computer_wait A*",
    "add_ombrel S*",
    "add_remembered A* address:str",
    "api_fetch A* ask:record",
    "api_fetch_cancel S id:u64",
    "app_info S*",
    "back_to_sign_in S*",
    "bar_gone S*",
    "bar_ready S*",
    "change_server S*",
    "confirm_link S* yes:bool",
    "connect_server A* address:str",
    "helper_move_now S*",
    "helper_note_seen S*",
    "log_page_error S* text:str",
    "manage_ombrels S*",
    "meters_pin S* pinned:bool",
    "ombrels A*",
    "open_in_main S* path:str",
    "open_meters_window A*",
    "open_new_window A* path:str",
    "open_ombrel S* origin:str path:str?",
    "own_meters A*",
    "page_tabs S* count:u32",
    "remote_terminals A* origin:str on:bool?",
    "remove_ombrel A* origin:str next:str?",
    "report_build S* build:str",
    "say_ombrels S* email:str ombrels:record",
    "say_orgs S* orgs:record",
    "screen_state S*",
    "set_count S* count:u32",
    "show_ombrels S* remove:str?",
    "sign_in_ombrel S* with:str email:str?",
    "take_problems S*",
    "take_to_remember S*",
    "takeover_accept A*",
    "takeover_keep S*",
    "tick_ombrels A* origins:[str]",
    "try_again A*",
    "update_later S*",
    "update_restart S*",
    "update_retry S*",
    "which_computer S*",
    "without_account S*",
    "huddle_claude A* huddle:str on:bool people:record",
    "huddle_line_keep S* huddle:str line:record",
    "huddle_own_lines A* huddle:str person:str",
    "drawer_ask S* what:str",
    "drawer_order_said S* words:str?",
    "drawer_remote S* remote:json",
    "drawer_set S* open:bool? full:bool?",
    "drawer_state S*",
    "drawer_term_hide A*",
    "drawer_term_show A* area:Rect clip:Rect holes:[Rect]?",
    "drawer_workspace S* workspace:json",
    "kept_ack S* id:u32 seq:u32",
    "kept_attach A* id:u32 frames:chan msgs:chan",
    "kept_carried S* computer:str",
    "kept_cell_px S* id:u32 w:u16 h:u16",
    "kept_close A* id:u32",
    "kept_copy A* id:u32 primary:bool?",
    "kept_detach S* id:u32",
    "kept_focus S* id:u32 on:bool",
    "kept_layout S* layout:json",
    "kept_left A* id:u32 keep:bool",
    "kept_link A* id:u32 col:u16 row:u16 live:bool",
    "kept_mouse S* id:u32 ev:record",
    "kept_open A* cols:u16 rows:u16",
    "kept_order S* order:json",
    "kept_paste A* id:u32 text:str? primary:bool?",
    "kept_place A*",
    "kept_redraw S* id:u32",
    "kept_remote S",
    "kept_remote_want S* terminals:[str] ask:json?",
    "kept_resize S* id:u32 cols:u16 rows:u16",
    "kept_scroll S* id:u32 delta:i32",
    "kept_select S* id:u32 op:str col:u16 row:u16 right:bool",
    "kept_velsar A* id:u32",
    "kept_workspace_write S* layout:json version:u64 waiting:bool",
    "kept_write S* id:u32 data:str",
    "card_term_hide A*",
    "card_term_show A* card:str area:Rect clip:Rect holes:[Rect]?",
    "term_ack S seq:u32",
    "term_attach S frames:chan msgs:chan",
    "term_cell_px S w:u16 h:u16",
    "term_copy A primary:bool?",
    "term_focus S on:bool",
    "term_leave S*",
    "term_link S col:u16 row:u16 live:bool",
    "term_mouse S ev:record",
    "term_open_link S* url:str",
    "term_paste A* text:str? primary:bool?",
    "term_redraw S",
    "term_resize S* cols:u16 rows:u16",
    "term_scroll S delta:i32",
    "term_select S op:str col:u16 row:u16 right:bool",
    "term_settings_get S*",
    "term_settings_set S* patch:json",
    "term_step_in S*",
    "term_write S data:str",
    "update_state S*",
    "voice_cancel A* session:u32",
    "voice_download A* model:str",
    "voice_download_cancel S*",
    "voice_feed S* session:u32 pcm:str",
    "voice_feed_start A* rate:u32",
    "voice_lines_hear S* session:u32 on:bool",
    "voice_lines_start A*",
    "voice_microphones A*",
    "voice_open_settings S* code:str",
    "voice_set A* on:bool? key:str? mode:str? model:str? mic:str? language:str?",
    "voice_start A*",
    "voice_status S*",
    "voice_stop A* session:u32",
    "self_test_doc_view A* action:str tag:str? message:json? ms:u64? pid:i32?",
};

// Turns a type from the list above into the table's enum; a trailing question mark stands for the
// optional form. A notation missing from the map makes at() throw, so a misspelt line fails the
// test instead of passing unnoticed.
Type type_of(const std::string& notation) {
  static const std::map<std::string, Type> types = {
      {"str", Type::Str},          {"str?", Type::OptStr}, {"bool", Type::Bool},
      {"bool?", Type::OptBool},    {"u16", Type::U16},     {"u32", Type::U32},
      {"u32?", Type::OptU32},      {"i32", Type::I32},     {"i32?", Type::OptI32},
      {"u64", Type::U64},          {"u64?", Type::OptU64}, {"json", Type::Json},
      {"json?", Type::OptJson},    {"chan", Type::Chan},   {"Rect", Type::Rect},
      {"[Rect]?", Type::OptRects}, {"[str]", Type::Strs},  {"record", Type::Record},
  };
  return types.at(notation);
}

// Walks the written protocol and compares each line with the table entry that the lookup finds for
// it, field by field. The counts at the end close the other direction, so a command added to the
// table alone also fails here.
TEST(Table, IsThePageProtocol) {
  // A set, so a name listed twice is counted once and the total at the end comes out short.
  std::set<std::string> seen;
  for (const char* line : kProtocol) {
    std::istringstream in(line);
    std::string name, kind, arg;
    in >> name >> kind;
    SCOPED_TRACE(name);
    seen.insert(name);
    auto id = desktop_main::find(name);
    // Must stop the test here, since the next line uses the index.
    ASSERT_TRUE(id);
    const auto& c = desktop_main::kCommands[*id];
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.kind, kind[0] == 'S' ? Kind::Sync : Kind::Async);
    // "S*" has two characters and "S" has one, so the length is tested before the star is read.
    EXPECT_EQ(c.reads_app, kind.size() == 2 && kind[1] == '*');
    std::size_t n = 0;
    while (in >> arg) {
      // For "minutes:u32?" the colon is at 7, which gives the key "minutes" and the notation
      // "u32?".
      auto colon = arg.find(':');
      // Stops before the index runs past the arguments that the table has for this command.
      ASSERT_LT(n, c.arity());
      EXPECT_EQ(c.args[n].key, arg.substr(0, colon));
      EXPECT_EQ(c.args[n].type, type_of(arg.substr(colon + 1))) << arg;
      ++n;
    }
    // The loop catches an argument the table lacks; this catches one that the table has beyond the
    // protocol's line.
    EXPECT_EQ(n, c.arity());
  }
  // 124 different names were each found under their own name, and the table has 124 entries, so
  // the two hold the same commands. A new command needs a line above and a new number in both
  // checks.
  EXPECT_EQ(seen.size(), 124u);
  EXPECT_EQ(desktop_main::kCommands.size(), 124u);
  auto sync = std::count_if(desktop_main::kCommands.begin(), desktop_main::kCommands.end(),
                            [](const auto& c) { return c.kind == Kind::Sync; });
  // kept_paste and term_paste wait for the clipboard, which the loop's thread
  // answers, so they run off it.
  EXPECT_EQ(sync, 84);
}

// Comparing the lookup with itself proves nothing about its result. The point is that it compiles,
// which shows that find can run in a constant expression.
static_assert(desktop_main::find("kept_open") == desktop_main::find("kept_open"));
static_assert(desktop_main::kCommands[*desktop_main::find("voice_download_cancel")].name ==
              "voice_download_cancel");
// Differs from a real command only in the case of its last letter, so the length and the other
// letters give no help in refusing it.
static_assert(!desktop_main::find("kept_opeN"));

TEST(Lookup, FindsEveryNameAtItsOwnIndex) {
  for (std::size_t i = 0; i < desktop_main::kCommands.size(); ++i) {
    std::string copy(desktop_main::kCommands[i].name);  // not the table's own storage
    // find gives an optional, and an empty one is unequal to any index, so a name that is not
    // found fails here too.
    EXPECT_EQ(desktop_main::find(copy), i) << copy;
  }
}

TEST(Lookup, RefusesEveryNearMiss) {
  // The names in the table are 7 to 21 bytes long, so "ombrel" with 6 and the last entry with 22
  // fall just outside on either side. The length given for "kept_open\0" keeps its zero byte;
  // without it the string would end at 9 and be the real command.
  std::vector<std::string> misses = {"",
                                     "kept_op",
                                     "ombrel",
                                     "ombrelss",
                                     "OMBRELS",
                                     "kept_Open",
                                     "kept-open",
                                     " kept_open",
                                     "kept_open\n",
                                     std::string("kept_open\0", 10),
                                     "voice_download_cancels",
                                     "plugin:event|listen",
                                     "aaaaaaaaaaaaaaaaaaaaaa"};
  for (const auto& c : desktop_main::kCommands) {
    std::string name(c.name);
    misses.push_back(name + " ");
    std::string upper = name;
    // The arithmetic holds only for a lower-case ASCII letter, which is what the names in the
    // table begin with.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    misses.push_back(upper);
    misses.push_back(name.substr(0, name.size() - 1));
    misses.push_back(name.substr(1));
    // "open_ombrel" becomes "open_ombrels" here, which is a command of its own, so the loop below
    // cannot simply demand that nothing is found.
    misses.push_back(name + "s");
  }
  for (const auto& m : misses) {
    auto id = desktop_main::find(m);
    // Dropping or adding a letter can land on another command's name.
    if (id) {
      // A hit is allowed only if the entry's name is the very text that was looked up.
      EXPECT_EQ(desktop_main::kCommands[*id].name, m);
    }
  }
  EXPECT_FALSE(desktop_main::find("kept_ope"));
  EXPECT_FALSE(desktop_main::find("Ombrels"));
  EXPECT_FALSE(desktop_main::find("ombrels "));
  EXPECT_FALSE(desktop_main::find("kept_writ"));
}

TEST(Lookup, AllocatesNothing) {
  // Built in full before the count is read, because making these strings allocates.
  std::vector<std::string> names;
  for (const auto& c : desktop_main::kCommands) {
    names.emplace_back(c.name);
    names.push_back(names.back() + " ");
    // names.back() is by now the name with a space added, so this entry is wrong at both ends.
    // Each command gives three entries, of which only the first is a real name.
    names.push_back("X" + names.back());
  }
  desktop_main::Bodies b;
  // One command gets a body, so that the dispatcher is tried with a table that is neither empty
  // nor full.
  b.bind<"kept_remote", [](const desktop_main::Caller&) {}>();
  dispatch_test::Held runtime;
  desktop_main::Dispatcher d(b, runtime);
  // Nothing between here and the comparison below may allocate, so the loop only adds up its
  // results and leaves the checks until afterwards.
  long before = g_allocations;
  std::size_t found = 0;
  for (const auto& n : names) {
    found += desktop_main::find(n).has_value();
    // Unknown, or known without a body: refused before any call record is made.
    if (n != "kept_remote") d.invoke(n, [] { return std::unique_ptr<desktop_main::Call>(); });
  }
  EXPECT_EQ(g_allocations, before);
  EXPECT_EQ(found, 124u);
}

// No body runs and no call record is made for a name outside the table, for a
// command whose body is not bound, or for a name of 6 or 22 bytes.
TEST(Lookup, UnknownNamesReachNoBody) {
  // Static, because a lambda used as a template argument cannot capture and could not reach a
  // local variable otherwise.
  static std::atomic<int> bodies{0};
  desktop_main::Bodies b;
  b.bind<"kept_write", [](const desktop_main::Caller&, app::App&, std::uint32_t,
                          const std::string&) { bodies++; }>();
  dispatch_test::Held runtime;
  desktop_main::Dispatcher d(b, runtime);
  int made = 0;
  // The last two are in the table but have no body bound here; the others are not in the table.
  // "kept_wrote" has the length of the bound name and differs in one letter.
  for (std::string name : {"kept_writ", "kept_write ", "Kept_write", "kept_wrote", "ombrel",
                           "kept_workspace_writes", "term_write", "kept_open"}) {
    // The function makes the call record on demand. It counts its own runs, so the test can tell a
    // refusal made before that step from one made after it.
    EXPECT_FALSE(d.invoke(name, [&] {
      ++made;
      return std::unique_ptr<desktop_main::Call>();
    })) << name;
  }
  EXPECT_EQ(made, 0);
  EXPECT_EQ(bodies, 0);
  // kept_open is async, so this also shows that a command without a body is refused at once and
  // not by way of a queued task.
  EXPECT_TRUE(runtime.tasks.empty());
}

}  // namespace
