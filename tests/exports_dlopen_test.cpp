// Loads libtkdrv.so the way a host does and drives it only through the
// declarations of the public header.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/win1250.h"
#include "driver_library.h"
#include "serial_pty.h"
#include "test_support.h"
#include "tkdrv/tkdrv.h"

namespace {

using Library = tkdrv::test::DriverLibrary;

// This looks up an export by its own name and gives it the exact type of the header's declaration,
// so every call below is checked against the public header. It needs a DriverLibrary named lib in
// scope.
#define TK_FN(name) lib.Get<decltype(::name)>(#name)

class ExportsDlopen : public ::testing::Test {
 protected:
  // Every test starts with the library loaded. On failure, dlerror() says why the load failed.
  void SetUp() override { ASSERT_TRUE(lib.loaded()) << dlerror(); }
  Library lib;
};

TEST_F(ExportsDlopen, EveryHeaderFunctionIsExported) {
  for (const char* name : {"Version",
                           "Check",
                           "GetDriverInfo",
                           "MakeDriver",
                           "DisposeDriver",
                           "Init",
                           "Done",
                           "BufferInfo",
                           "SetBufferAddr",
                           "DriverProc",
                           "QueryProc",
                           "GetInput",
                           "InputRequest",
                           "InputRequestCompleted",
                           "InputFinalized",
                           "OutputRequest",
                           "OutputRequestCompleted",
                           "OutputFinalized",
                           "SetComDevice",
                           "SetHostDirectory",
                           "ProcessMessages",
                           "GetStatusText",
                           "DescribeChannel",
                           "GetStationCount",
                           "GetStationInfo",
                           "CheckParameterFile",
                           "LibraryVersion",
                           "GetWakeFd"}) {
    // The lookup only checks that the symbol exists, so void is enough here.
    EXPECT_NE(lib.Get<void>(name), nullptr) << name;
  }
  // Nothing of the core leaks out of the library.
  EXPECT_EQ(lib.Get<void>("_ZN5tkdrv9InitPromsERNS_14DriverInstanceE"), nullptr);
}

TEST_F(ExportsDlopen, IdentificationBeforeAnyInstance) {
  // Version and Check need no instance.
  EXPECT_EQ(TK_FN(Version)(), 196608);
  EXPECT_EQ(TK_FN(Check)(), 1);

  char buffer[40];
  // The buffer is filled with 0x5A so the test can see how far the call writes. It writes 22
  // characters and their terminating zero and touches nothing after them, even for a negative
  // index.
  std::memset(buffer, 0x5A, sizeof buffer);
  EXPECT_EQ(TK_FN(GetDriverInfo)(-7, buffer), 22);
  EXPECT_EQ(std::string(buffer), "ZELMOR/ZAR485, v.5.016");
  EXPECT_EQ(buffer[22], '\0');
  for (std::size_t i = 23; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x5A) << i;
}

// The library's own version is the header's; the identification texts that
// hosts compare stay as they are (above).
TEST_F(ExportsDlopen, LibraryVersionIsTheHeaders) {
  const char* version = TK_FN(LibraryVersion)();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, TKDRV_VERSION_STRING);
  EXPECT_EQ(std::to_string(TKDRV_VERSION_MAJOR) + "." + std::to_string(TKDRV_VERSION_MINOR) + "." +
                std::to_string(TKDRV_VERSION_PATCH),
            version);
  // Example: a version of major 1, minor 2 and patch 3 gives 10203.
  EXPECT_EQ(TKDRV_VERSION,
            TKDRV_VERSION_MAJOR * 10000L + TKDRV_VERSION_MINOR * 100L + TKDRV_VERSION_PATCH);
}

TEST_F(ExportsDlopen, QueryProcAnswersOnlyGetVersion) {
  auto query = TK_FN(QueryProc);
  struct Case {
    uint32_t code;
    const char* name;
    uint32_t replyCode;
    bool answered;
  };
  // Only code 11 with the exact, case-sensitive name "GetVersion" and a reply code of 11 is
  // answered. A wrong code, a wrong reply code, another case, a suffix or an empty name leaves the
  // buffer untouched.
  const Case cases[] = {
      {11, "GetVersion", 11, true},  {10, "GetVersion", 11, false},  {11, "GetVersion", 12, false},
      {11, "getversion", 11, false}, {11, "GetVersionX", 11, false}, {11, "", 11, false},
  };
  for (const auto& c : cases) {
    char buffer[32];
    std::memset(buffer, 0x5A, sizeof buffer);
    TkQueryReply reply{c.replyCode, buffer};
    query(nullptr, c.code, c.name, nullptr, &reply);
    if (c.answered) {
      EXPECT_EQ(std::string(buffer), "ZELMOR/ZAR485, v.5.016");
      // The byte after the text's zero is still 0x5A, so the answer writes exactly 23 bytes.
      EXPECT_EQ(static_cast<uint8_t>(buffer[23]), 0x5A);
    } else {
      EXPECT_EQ(static_cast<uint8_t>(buffer[0]), 0x5A) << c.code << " " << c.name;
    }
    // QueryProc never changes the reply's code.
    EXPECT_EQ(reply.code, c.replyCode);
  }
  // A nil buffer, a nil name or a nil reply record are ignored.
  TkQueryReply nilBuffer{11, nullptr};
  query(nullptr, 11, "GetVersion", nullptr, &nilBuffer);
  query(nullptr, 11, nullptr, nullptr, &nilBuffer);
  query(nullptr, 11, "GetVersion", nullptr, nullptr);
}

TEST_F(ExportsDlopen, BufferInfoAcceptsOnlyTheHistoryBuffer) {
  auto info = TK_FN(BufferInfo);
  // Only identifier 0xFFFC with 9 and exactly 16862 is accepted. 0x1FFFC fails, so the higher bits
  // are not masked away. A nil instance is allowed.
  EXPECT_EQ(info(nullptr, 0xFFFC, 9, 16862), 1);
  EXPECT_EQ(info(nullptr, 0xFFFB, 9, 16862), 0);
  EXPECT_EQ(info(nullptr, 0x1FFFC, 9, 16862), 0);
  EXPECT_EQ(info(nullptr, 0xFFFC, 8, 16862), 0);
  EXPECT_EQ(info(nullptr, 0xFFFC, 9, 16861), 0);
  EXPECT_EQ(info(nullptr, 0xFFFC, 9, 16863), 0);
}

TEST_F(ExportsDlopen, SetBufferAddrWritesTheHeaderInsideTheBuffer) {
  void* driver = TK_FN(MakeDriver)();
  ASSERT_NE(driver, nullptr);
  constexpr std::size_t kSize = 16862;
  // There are 64 guard bytes of 0xA5 past the 16862-byte buffer, so a write beyond its size would
  // show.
  std::vector<uint8_t> memory(kSize + 64, 0xA5);
  TK_FN(SetBufferAddr)(driver, 0xFFFB, memory.data());  // another identifier: ignored
  for (uint8_t b : memory) ASSERT_EQ(b, 0xA5);

  TK_FN(SetBufferAddr)(driver, 0xFFFC, memory.data());
  // The first 34 bytes are a header. The rest of the buffer is zeroed, and the guard bytes after
  // it stay unchanged.
  const std::string header(reinterpret_cast<const char*>(memory.data()), 34);
  EXPECT_EQ(tkdrv::test::ToHex(header),
            "00 00 08 00 10 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 09 00 00 00 00 00 00 00 00 00 96 43");
  for (std::size_t i = 34; i < kSize; ++i) ASSERT_EQ(memory[i], 0) << i;
  for (std::size_t i = kSize; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xA5) << i;
  TK_FN(DisposeDriver)(driver);
}

TEST_F(ExportsDlopen, InitWithAMissingParameterFileFails) {
  tkdrv::test::TempDir dir;
  // Host files go into a temporary directory for this test, and the directory is reset at its end.
  TK_FN(SetHostDirectory)(dir.path().c_str());
  void* driver = TK_FN(MakeDriver)();
  ASSERT_NE(driver, nullptr);

  char status[512];
  // Before Init, GetStatusText returns 0 and leaves an empty string.
  EXPECT_EQ(TK_FN(GetStatusText)(driver, 0, status, sizeof status), 0u);
  EXPECT_EQ(status[0], '\0');
  EXPECT_EQ(TK_FN(GetWakeFd)(driver), -1) << "no descriptor before Init";
  EXPECT_EQ(TK_FN(GetWakeFd)(nullptr), -1);

  const std::string file = dir.path() + "missing.par";
  char nameAndError[256];
  // This buffer carries the driver name in and the error text out. The 0x5A filling shows whether
  // a terminating zero was written.
  std::memset(nameAndError, 0x5A, sizeof nameAndError);
  std::strcpy(nameAndError, "TKHOST");
  EXPECT_EQ(TK_FN(Init)(driver, static_cast<int32_t>(file.size()), file.c_str(), nullptr,
                        nameAndError, 3, nullptr, 8, 9),
            0);
  // strnlen stops at the buffer's end, so a missing zero shows up as a length equal to the buffer
  // size.
  const std::size_t length = strnlen(nameAndError, sizeof nameAndError);
  ASSERT_LT(length, sizeof nameAndError) << "no terminating zero";
  EXPECT_GT(length, 0u);
  EXPECT_LE(length, 80u);
  const std::string error(nameAndError, length);
  EXPECT_NE(error, "TKHOST");
  // The text is Windows-1250: every byte is a character of that code page.
  EXPECT_EQ(tkdrv::Cp1250ToUtf8(error).find("\xEF\xBF\xBD"), std::string::npos);

  // The window exists after a failed Init: its caption and event list.
  const uint32_t captionLength = TK_FN(GetStatusText)(driver, 0, status, sizeof status);
  EXPECT_EQ(std::string(status, captionLength), "TKHOST: ZELMOR/ZAR485, v.5.016");
  char small[8];
  // A buffer that is too small still gets the full length back, with as much of the caption as
  // fits plus a zero: 7 characters here.
  EXPECT_EQ(TK_FN(GetStatusText)(driver, 0, small, sizeof small), captionLength);
  EXPECT_EQ(std::string(small), "TKHOST:");
  // A nil buffer with size 0 asks only for the length. One byte is added for the terminating zero
  // that the second call writes.
  const uint32_t listLength = TK_FN(GetStatusText)(driver, 10, nullptr, 0);
  std::string list(listLength + 1, '\0');
  TK_FN(GetStatusText)(driver, 10, list.data(), listLength + 1);
  list.resize(listLength);
  EXPECT_NE(list.find("TKHOST"), std::string::npos);
  EXPECT_NE(list.find("missing.par"), std::string::npos);

  // No thread runs: Done returns at once and the window is gone.
  TK_FN(Done)(driver);
  // After Done, the caption is gone, so the call returns 0 again.
  EXPECT_EQ(TK_FN(GetStatusText)(driver, 0, status, sizeof status), 0u);
  TK_FN(DisposeDriver)(driver);
  TK_FN(SetHostDirectory)(nullptr);
}

TEST_F(ExportsDlopen, DriverProcStatusTextsAndTrivialExports) {
  void* driver = TK_FN(MakeDriver)();
  ASSERT_NE(driver, nullptr);
  // Calls without a window or with a nil instance are ignored.
  TK_FN(DriverProc)(driver, 1, 0, 0, 0, 0);
  TK_FN(DriverProc)(nullptr, 1, 0, 0, 0, 0);
  TK_FN(Done)(nullptr);
  TK_FN(DisposeDriver)(nullptr);
  TkValueRecord record{};
  TK_FN(GetInput)(nullptr, 1, &record);
  TK_FN(OutputRequest)(nullptr, 1, TK_TYPE_BOOL, 1);
  TK_FN(InputRequest)(nullptr, 1);

  int32_t result = 77;
  // With nil arguments both calls still return 1 and set the result to 0.
  EXPECT_EQ(TK_FN(InputFinalized)(nullptr, nullptr, &result), 1);
  EXPECT_EQ(result, 0);
  result = 77;
  EXPECT_EQ(TK_FN(OutputFinalized)(nullptr, nullptr, &result), 1);
  EXPECT_EQ(result, 0);
  TK_FN(InputRequestCompleted)(nullptr);
  TK_FN(OutputRequestCompleted)(nullptr);
  EXPECT_EQ(TK_FN(ProcessMessages)(), 0u);
  // This maps COM1 to a device path, and a nil path clears the mapping again.
  TK_FN(SetComDevice)(1, "/dev/null");
  TK_FN(SetComDevice)(1, nullptr);
  TK_FN(DisposeDriver)(driver);
}

TEST_F(ExportsDlopen, ChannelAndStationDescriptionsOfTheLoadedFile) {
  tkdrv::test::TempDir dir;
  TK_FN(SetHostDirectory)(dir.path().c_str());
  // A pseudo-terminal stands for COM1, so that Init with the example file can open its port.
  tkdrv::test::PtyLine line(1);
  ASSERT_TRUE(line.ok());
  TK_FN(SetComDevice)(1, line.slavePath().c_str());
  auto describe = TK_FN(DescribeChannel);
  auto count = TK_FN(GetStationCount);
  auto station = TK_FN(GetStationInfo);
  TkChannelInfo info;
  TkStationInfo st;

  // A nil instance or a nil record: nothing, and nothing written.
  EXPECT_EQ(describe(nullptr, 97, &info), 0);
  EXPECT_EQ(count(nullptr), 0u);
  EXPECT_EQ(station(nullptr, 1, &st), 0);

  void* driver = TK_FN(MakeDriver)();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(describe(driver, 97, nullptr), 0);
  EXPECT_EQ(station(driver, 1, nullptr), 0);
  // Before Init there is no configuration.
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(describe(driver, 65535, &info), 0);
  EXPECT_EQ(info.kind, 0u);
  EXPECT_EQ(info.name[0], '\0');
  EXPECT_EQ(count(driver), 0u);

  const std::string file = std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
  char nameAndError[256] = "TKHOST";
  ASSERT_EQ(TK_FN(Init)(driver, static_cast<int32_t>(file.size()), file.c_str(), nullptr,
                        nameAndError, 3, nullptr, 0, 0),
            1)
      << nameAndError;

  EXPECT_EQ(count(driver), 3u);
  // Stations are numbered from 1, and number 4 is past the three that are loaded.
  ASSERT_EQ(station(driver, 3, &st), 1);
  EXPECT_EQ(st.slot, 3u);
  EXPECT_EQ(st.address, 3u);
  EXPECT_EQ(st.dialUp, 1u);
  EXPECT_EQ(st.first[1], 1097u);
  using tkdrv::operator""_cp;
  // The station name is returned as Windows-1250 bytes, the same as the _cp literal.
  EXPECT_EQ(std::string(st.name), "ČOV Dolní"_cp);
  EXPECT_EQ(station(driver, 4, &st), 0);

  // Channel 2701 belongs to station 2 and is its block element number 2, readable and writable as
  // a double.
  ASSERT_EQ(describe(driver, 2701, &info), 1);
  EXPECT_EQ(info.station, 2u);
  EXPECT_EQ(info.kind, static_cast<uint32_t>(TK_KIND_BLOCK_ELEMENT));
  EXPECT_EQ(info.index, 2u);
  EXPECT_EQ(info.access, static_cast<uint32_t>(TK_ACCESS_READ | TK_ACCESS_WRITE));
  EXPECT_EQ(info.readType, static_cast<uint32_t>(TK_TYPE_DOUBLE));
  EXPECT_EQ(info.writeType, static_cast<uint32_t>(TK_TYPE_DOUBLE));
  EXPECT_STREQ(info.name, "MB");
  // The driver's own reset channel belongs to no station (0) and can only be written, as a bool.
  ASSERT_EQ(describe(driver, TK_CH_RESET_COMMUNICATION, &info), 1);
  EXPECT_EQ(info.kind, static_cast<uint32_t>(TK_KIND_DRIVER));
  EXPECT_EQ(info.station, 0u);
  EXPECT_EQ(info.access, static_cast<uint32_t>(TK_ACCESS_WRITE));
  EXPECT_EQ(info.writeType, static_cast<uint32_t>(TK_TYPE_BOOL));
  EXPECT_EQ(describe(driver, 3000, &info), 0);

  // The configuration stays readable after Done, as the channels do.
  TK_FN(Done)(driver);
  EXPECT_EQ(count(driver), 3u);
  // A failed Init drops it.
  const std::string missing = dir.path() + "missing.par";
  // This reuses the same instance: a failed Init clears the configuration loaded before, and no
  // channel is described any more.
  EXPECT_EQ(TK_FN(Init)(driver, static_cast<int32_t>(missing.size()), missing.c_str(), nullptr,
                        nameAndError, 3, nullptr, 0, 0),
            0);
  EXPECT_EQ(count(driver), 0u);
  EXPECT_EQ(describe(driver, 97, &info), 0);
  TK_FN(Done)(driver);
  TK_FN(DisposeDriver)(driver);
  TK_FN(SetComDevice)(1, nullptr);
  TK_FN(SetHostDirectory)(nullptr);
}

TEST_F(ExportsDlopen, CheckParameterFileWithoutAnInstance) {
  using tkdrv::operator""_cp;
  auto check = TK_FN(CheckParameterFile);
  tkdrv::test::TempDir dir;
  auto report = std::make_unique<TkCheckReport>();
  // A nil path with no report, or a file that does not exist, gives 0.
  EXPECT_EQ(check(nullptr, nullptr), 0);
  EXPECT_EQ(check((dir.path() + "x.par").c_str(), nullptr), 0);

  const std::string example = std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
  // The 0x5A filling makes sure that ok, error and issueCount are all written by the check itself.
  std::memset(report.get(), 0x5A, sizeof *report);
  EXPECT_EQ(check(example.c_str(), report.get()), 1);
  EXPECT_EQ(report->ok, 1);
  EXPECT_EQ(report->error[0], '\0');
  EXPECT_EQ(report->issueCount, 0u);

  // The example with its [COM] END misspelt: Init's Windows-1250 text, and
  // the reader stood on the file's last item.
  std::string text = tkdrv::test::ReadFile(example);
  // This turns the first "END" at a line start into "ENDX", which the reader no longer takes for
  // the end of the group.
  text.replace(text.find("\nEND") + 1, 3, "ENDX");
  const std::string bad = dir.Write("bad.par", text);
  EXPECT_EQ(check(bad.c_str(), report.get()), 0);
  EXPECT_EQ(report->ok, 0);
  EXPECT_EQ(std::string(report->error), "Chybí definice skupiny [GLOBAL]"_cp);
  EXPECT_GT(report->errorLine, 150u);
  EXPECT_EQ(report->issueCount, 0u);

  // A nil path is an empty file name, as for Init.
  EXPECT_EQ(check(nullptr, report.get()), 0);
  EXPECT_EQ(std::string(report->error), "Nelze otevřít parametrický soubor "_cp);
}

TEST_F(ExportsDlopen, DisposeRightAfterMakeDriver) {
  // Three rounds check that a fresh instance can be disposed of at once, without Init or Done,
  // each time.
  for (int i = 0; i < 3; ++i) {
    void* driver = TK_FN(MakeDriver)();
    ASSERT_NE(driver, nullptr);
    TK_FN(DisposeDriver)(driver);
  }
}

}  // namespace
