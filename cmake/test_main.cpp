// The entry of every test binary: gtest's own, except that the process ends
// without running static destructors, as the app itself ends. Threads a test
// leaves behind (a keeper handing over its last event, a watch between two
// looks) may still be running then, and must never meet objects being torn
// down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
