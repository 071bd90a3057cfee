// Helpers started from many threads while other threads write fresh copies
// of programs: no start ever finds its program still open for writing in
// some other child ("text file busy").
#include <sys/wait.h>

#include <atomic>
#include <thread>
#include <vector>

#include "helper/copies.h"
#include "helper/process.h"
#include "support.h"

namespace {

using namespace helper_test;

TEST(Busy, FreshCopiesStartWhileOthersAreWrittenAndStarted) {
  Place place;
  const fs::path source = place.root / "source";
  fs::create_directories(source);
  fs::copy_file("/bin/true", source / "program");
  constexpr int kThreads = 8, kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const fs::path copy = place.root / ("copy-" + std::to_string(t) + "-" +
                                            std::to_string(round));
        if (auto made = helper::copy_tree(source, copy); !made) {
          errors[t] = made.error();
          ++failures;
          return;
        }
        auto started = helper::process::start(copy / "program", {}, place.root,
                                              helper::process::own_environment());
        if (!started) {
          errors[t] = started.error();
          ++failures;
          return;
        }
        EXPECT_EQ(helper::process::reap(started->process), "exit status: 0");
        for (int fd : {started->in, started->out, started->err}) ::close(fd);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& e : errors) EXPECT_EQ(e, "");
}

}  // namespace
