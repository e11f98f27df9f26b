// Faults found by the fuzz targets in fuzz/, each kept with the input that
// showed it (tests/fixtures/fuzz/ or hex in the test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/ui_dispatch.h"

namespace tkdrv {
namespace {

// A dispatcher of static duration (a driver instance a host keeps until the
// process ends) unregisters itself during exit, after the registry of live
// dispatchers would have been destroyed had it been an ordinary static: the
// registry must outlive every dispatcher. Under AddressSanitizer the old
// registry failed this with a use after free at exit.
TEST(FuzzRegressionTest, DispatcherOfStaticDurationOutlivesNothingAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no dispatcher yet
  EXPECT_EXIT(
      {
        static std::optional<platform::UiDispatcher> kept;
        kept.emplace();  // the first dispatcher of the process
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tkdrv
