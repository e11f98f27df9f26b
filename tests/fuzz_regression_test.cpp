// Faults found by the fuzz targets in fuzz/, each kept with the input that
// showed it (tests/fixtures/fuzz/ or hex in the test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/win1250.h"
#include "platform/ui_dispatch.h"

namespace tkdrv {
namespace {

// A dispatcher of static duration (a driver instance a host keeps until the
// process ends) unregisters itself during exit, after the registry of live
// dispatchers would have been destroyed had it been an ordinary static: the
// registry must outlive every dispatcher. Under AddressSanitizer the old
// registry failed this with a use after free at exit.
TEST(FuzzRegressionTest, StaticDispatcherUnregistersSafelyAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no dispatcher yet
  EXPECT_EXIT(
      {
        static std::optional<platform::UiDispatcher> kept;
        kept.emplace();  // the first dispatcher of the process
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The fuzz build compiles the core with clang, which crashed (clang 14) on a
// string variable initialised straight from a _cp literal. The literal now
// names a static view; the bytes and their lifetime are unchanged.
TEST(FuzzRegressionTest, Cp1250LiteralInitialisesStringsAndStaysStatic) {
  std::string text("Chybná definice proměnné "_cp);
  EXPECT_EQ(text, "Chybn\xE1 definice prom\xECnn\xE9 ");
  const std::string_view a = "Příjem"_cp, b = "Příjem"_cp;
  EXPECT_EQ(a.data(), b.data());  // one static copy per literal
  EXPECT_EQ(a.data()[a.size()], '\0');
}

}  // namespace
}  // namespace tkdrv
