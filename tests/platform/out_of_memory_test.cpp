#include "platform/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kv::platform {
namespace {

// Each ending runs in a child process; what it wrote to standard error must
// be the armed line alone, whatever a library wrote while it was kept quiet.
TEST(OutOfMemoryEnding, EveryWayOutWritesTheOneLineAndTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto armed = [] { armOutOfMemoryEnding("error: out of memory here.\n", 3); };
  EXPECT_EXIT(
      {
        armed();
        QuietStandardError quiet;
        std::fputs("Out of memory\n", stderr);  // as poppler's allocator does
        std::abort();
      },
      ::testing::ExitedWithCode(3), "^error: out of memory here\\.\n$");
  EXPECT_EXIT(
      {
        armed();
        std::terminate();  // where an exception that nothing catches ends
      },
      ::testing::ExitedWithCode(3), "^error: out of memory here\\.\n$");
  EXPECT_EXIT(
      {
        armed();
        endOutOfMemory();
      },
      ::testing::ExitedWithCode(3), "^error: out of memory here\\.\n$");
}

TEST(QuietStandardError, PutsTheRealStandardErrorBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          QuietStandardError quiet;
          std::fputs("hidden\n", stderr);
        }
        std::fputs("shown\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^shown\n$");
}

}  // namespace
}  // namespace kv::platform
