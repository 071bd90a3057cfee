/*
 * Checks that a finished program yields its exit code, zero or not, while one killed by a signal
 * or never started yields an error text naming it.
 */
#include "ombrels/run_program.h"

#include <gtest/gtest.h>

namespace ombrels {
namespace {

TEST(RunProgram, ExitCodesAndFailures) {
  EXPECT_EQ(run_program("true", {}), 0);
  EXPECT_EQ(run_program("sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(run_program("sh", {"-c", "read x; echo out; echo err >&2; exit 0"}), 0);
  EXPECT_EQ(run_program("sh", {"-c", "kill -9 $$"}).error(), "sh was stopped");
  auto missing = run_program("/no/such/program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/no/such/program: No such file or directory");
}

}  // namespace
}  // namespace ombrels
