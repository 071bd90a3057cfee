// Hovering and timing with a real pointer on the test's display, bare and
// under openbox: a card that appears (slides in) under a pointer resting
// where it lands gets an enter from the window system but no motion, and
// runs out at its time; a pointer that moves onto the card holds it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "own_display.h"
#include "process.h"

extern char** environ;

namespace toast::testing {
namespace {

using namespace std::chrono_literals;

bool on(const std::string& display, const std::string& command) {
  return std::system(("DISPLAY=" + display + " " + command).c_str()) == 0;
}

// A window manager on `display` for the life of the value, once it manages it.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display) {
    std::string env = "DISPLAY=" + display;
    std::vector<char*> envp{env.data(), nullptr};
    char openbox[] = "openbox", disable[] = "--sm-disable";
    char* argv[] = {openbox, disable, nullptr};
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0 && !managing(display); ++i)
      std::this_thread::sleep_for(50ms);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  static bool managing(const std::string& display) {
    return on(display, "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'");
  }

 private:
  pid_t pid_ = -1;
};

// One card's outcome line and how long it took, the pointer left where it is.
struct Outcome {
  std::string line;
  std::chrono::milliseconds took;
};
Outcome one_card(const std::string& display, const std::vector<std::string>& args,
                 const std::function<void()>& meanwhile = {}) {
  const std::string share = std::string(std::getenv("OMBREL_BUILD_DIR")) + "/toast-pointer-share";
  const auto start = std::chrono::steady_clock::now();
  Process p(args, {{"TOSTARY_SHARE_DIR", share}, {"DISPLAY", display}});
  if (meanwhile) meanwhile();
  auto line = p.line(30s);
  Outcome o{line.value_or("(none)"), std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)};
  if (line) p.wait();  // else the card is still there: the process is ended with the value
  return o;
}

const std::string kTimedOut = R"({"event":"dismiss","id":"auto-1","how":"timeout"})";

TEST(CardPointer, ACardUnderAPointerThatStaysPutRunsOutAndAPointerMovedOntoItHoldsIt) {
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "no window manager");
    OwnDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "Xvfb is not there";
    std::optional<WindowManager> wm;
    if (managed) {
      wm.emplace(display.name());
      ASSERT_TRUE(WindowManager::managing(display.name()));
    }
    // Where the card lands in the top-right corner of the 1280-point screen
    // (340 wide, 20 from the edges), as after a click on the card before it.
    ASSERT_TRUE(on(display.name(), "xdotool mousemove 1100 50"));
    Outcome still =
        one_card(display.name(), {"--title", "Under the pointer", "--timeout", "1", "--silent"});
    EXPECT_EQ(still.line, kTimedOut);
    EXPECT_LT(still.took, 8s);
    if (!managed) {
      // A button and the time a card with one has, as any card does: with
      // an action given without its colon too.
      Outcome button =
          one_card(display.name(), {"--title", "A button", "--action", "nocolon", "--silent"});
      EXPECT_EQ(button.line, kTimedOut);
      EXPECT_GE(button.took, 9s);
      EXPECT_LT(button.took, 14s);
    }

    // The pointer comes onto the card once it stands: the card stays while
    // it is there, and runs out once it has gone.
    ASSERT_TRUE(on(display.name(), "xdotool mousemove 100 500"));
    Outcome held =
        one_card(display.name(), {"--title", "Hovered", "--timeout", "1", "--silent"}, [&] {
          std::this_thread::sleep_for(600ms);
          on(display.name(), "xdotool mousemove 1090 45 mousemove 1100 50");
          std::this_thread::sleep_for(3s);
          on(display.name(), "xdotool mousemove 100 500");
        });
    EXPECT_EQ(held.line, kTimedOut);
    EXPECT_GE(held.took, 2500ms) << "the card ran out under the pointer";
  }
}

}  // namespace
}  // namespace toast::testing
