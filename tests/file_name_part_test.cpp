// The driver's name from the host as part of a file name.
#include "base/file_name_part.h"

#include <gtest/gtest.h>

#include "host/data_block.h"
#include "ui/log.h"

namespace tkdrv {
namespace {

TEST(FileNamePart, SeparatorsAndDotRunsBecomeHarmless) {
  const struct {
    const char* name;
    const char* part;
  } cases[] = {
      {"LINE", "LINE"},
      {"E2E.v1", "E2E.v1"},  // one dot is an ordinary character
      {"..\\..\\ESCAPED", "______ESCAPED"},
      {"../x", "___x"},
      {"C:\\TMP\\X", "C__TMP_X"},
      {"a...b", "a___b"},
      {"..", "__"},
      {"name:stream", "name_stream"},
      {"a*?\"<>|b", "a______b"},
      {"tab\there", "tab_here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.name), c.part) << c.name;
}

TEST(FileNamePart, TheDefaultLogNameStaysInItsDirectory) {
  DataBlock data;
  data.AppDriverName = "..\\..\\ESCAPED";
  EnableLog(data);
  EXPECT_EQ(data.DefaultLogFileName.view(), "C:\\TKDDIR_______ESCAPED.LOG");
}

}  // namespace
}  // namespace tkdrv
