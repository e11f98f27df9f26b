// The lifecycle of a driver instance: MakeDriver, InitProms, Init, Done,
// DisposeDriver, the host transfer buffer and the status-window commands.
#include "host/lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/allocation.h"
#include "base/win1250.h"
#include "platform/platform.h"
#include "test_support.h"
#include "ui/log.h"
#include "ui/status_window.h"

namespace tkdrv {
namespace {

// Reads a host text buffer up to its first zero byte but never past 256 bytes, so an unterminated
// buffer gives a 256-character string that the length checks then catch.
std::string ErrorOf(const char* buffer) {
  return std::string(buffer, strnlen(buffer, 256));
}

// Each test gets a fresh instance in a temporary host directory. SetUp records the allocation
// count before MakeDriver. TearDown disposes the instance and requires the count to return to that
// baseline, so every test is also a leak check over Init, Done and InitProms.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHostDirectory(dir.path().c_str());
    // The baseline is taken before MakeDriver, so the instance's own allocation is part of what
    // DisposeDriver must free.
    baseline = AllocatedBytes();
    instance = MakeDriver();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    // DisposeDriver takes the pointer by reference and must null it, as the next line checks.
    DisposeDriver(instance);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(AllocatedBytes(), baseline) << "the driver did not free everything it allocated";
    // Resetting the host directory after disposal keeps a later test from seeing this test's
    // temporary path.
    platform::SetHostDirectory(nullptr);
  }
  // Passes 8 and 9 as the two reserved arguments, which the missing-file test reads back from
  // Reserved8 and Reserved9, and returns Init's result.
  bool InitWith(const std::string& file, const char* name = "TKHOST", uint32_t level = 3) {
    // Filling all 256 bytes with 0x5A before copying the name makes any byte Init writes past its
    // terminator visible to ErrorOf and to byte checks.
    std::memset(nameAndError, 0x5A, sizeof nameAndError);
    std::strcpy(nameAndError, name);
    return Init(*instance, static_cast<int32_t>(file.size()), file.c_str(), nameAndError, level, 8,
                9);
  }

  test::TempDir dir;
  int64_t baseline = 0;
  DriverInstance* instance = nullptr;
  // One host buffer serves both ways: the driver name goes in, and on failure the error text comes
  // back in the same 256 bytes.
  char nameAndError[256];
};

TEST_F(Lifecycle, MakeDriverCreatesAnInstanceWithoutWindowOrStations) {
  ASSERT_NE(instance->Data, nullptr);
  EXPECT_EQ(instance->Dialog, nullptr);
  EXPECT_EQ(instance->EventList, nullptr);
  EXPECT_EQ(instance->Thread, nullptr);
  EXPECT_EQ(instance->Running.load(), 0);
  EXPECT_EQ(instance->Data->HistoryRows, nullptr);
  for (StationRecord* s : instance->Data->Stations) EXPECT_EQ(s, nullptr);
  // Done without Init only has nothing to free.
  Done(*instance);
  EXPECT_EQ(instance->Dialog, nullptr);
}

TEST_F(Lifecycle, InitWithAMissingParameterFileFailsAndStartsNothing) {
  const std::string file = dir.path() + "missing.par";
  // With no file to read, Init returns false and copies the error to the host buffer, cut to at
  // most 80 characters and equal to the ErrorText held by the data block.
  EXPECT_FALSE(InitWith(file));
  const std::string error = ErrorOf(nameAndError);
  EXPECT_GT(error.size(), 0u);
  EXPECT_LE(error.size(), 80u);
  EXPECT_EQ(error, std::string(instance->Data->ErrorText));
  EXPECT_EQ(instance->Running.load(), 0);
  EXPECT_EQ(instance->Thread, nullptr);

  // Steps 1 to 10 ran: instance fields, window, names, event lines.
  EXPECT_EQ(instance->AccessLevel, 3u);
  EXPECT_EQ(instance->Reserved8, 8u);
  EXPECT_EQ(instance->Reserved9, 9u);
  ASSERT_NE(instance->Dialog, nullptr);
  TDrvDialog& dialog = *instance->Dialog;
  // The window is created enabled but hidden; DriverProc command 1 is what shows it.
  EXPECT_TRUE(dialog.Enabled());
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(dialog.Caption.Text(), "TKHOST: ZELMOR/ZAR485, v.5.016");
  EXPECT_EQ(dialog.LabelName.Text(), "Zelmor, stará kom. RS232/485, max. 100 stanic"_cp);
  EXPECT_EQ(dialog.LabelVersion.Text(), "5.016 - 2006/08/31");
  // The parameter file was not read: these still show their own names.
  EXPECT_EQ(dialog.LabelCOM.Text(), "LabelCOM");
  EXPECT_EQ(dialog.LabelMem.Text(), "LabelMem");
  // EventList and StatusLabels on the instance point into the dialog, so Done must clear them
  // together with Dialog, as the end of this test checks.
  EXPECT_EQ(instance->EventList, &dialog.EventList);
  for (int i = 0; i < kStatusLabelCount; ++i)
    EXPECT_EQ(instance->StatusLabels[i], dialog.StatusLabels[i]) << i;
  EXPECT_EQ(instance->StatusLabels[kLabelCOM], &dialog.LabelCOM);

  const EventListControl& list = dialog.EventList;
  // The list starts with its own control name, then the driver name, the parameter file path and
  // the access level, in that order.
  ASSERT_GE(list.size(), 4);
  EXPECT_EQ(list.Line(0), "EventList");
  EXPECT_EQ(list.Line(1), "Název ovladače v aplikaci: TKHOST"_cp);
  EXPECT_EQ(list.Line(2), std::string("Parametrický soubor: "_cp) + file);
  EXPECT_EQ(list.Line(3), "Úroveň pro přihlášení: 3"_cp);
  EXPECT_EQ(instance->Data->AppDriverName.view(), "TKHOST");
  EXPECT_EQ(instance->Data->ParamFileName.view(), file);
  // InitProms ran: all 100 stations and the history rows exist.
  for (StationRecord* s : instance->Data->Stations) EXPECT_NE(s, nullptr);
  EXPECT_NE(instance->Data->HistoryRows, nullptr);

  // Done removes the window and nulls every pointer that pointed into it.
  Done(*instance);
  EXPECT_EQ(instance->Dialog, nullptr);
  EXPECT_EQ(instance->EventList, nullptr);
  for (DialogLabel* label : instance->StatusLabels) EXPECT_EQ(label, nullptr);
}

TEST_F(Lifecycle, ParameterFileNameIsCutToTheGivenCapacity) {
  struct Case {
    int32_t capacity;
    const char* expected;
  };
  // Capacity 5 keeps five characters, 0 and a negative capacity give an empty name, and 100
  // exceeds the nine bytes of the literal yet still gives the eight characters, so the copy ends
  // at the zero byte.
  for (const Case& c : {Case{5, "abcde"}, Case{0, ""}, Case{-3, ""}, Case{100, "abcdefgh"}}) {
    std::strcpy(nameAndError, "X");
    Init(*instance, c.capacity, "abcdefgh", nameAndError, 0xFFFFFFFFu, 0, 0);
    EXPECT_EQ(instance->Data->ParamFileName.view(), c.expected) << c.capacity;
    // Done after each Init releases the window so the next case and the allocation check in
    // TearDown start clean.
    Done(*instance);
  }
  // The access level is written as an unsigned number.
  std::strcpy(nameAndError, "X");
  // An access level of 0xFFFFFFFF shows in the event list as 4294967295, not as -1.
  Init(*instance, 3, "abc", nameAndError, 0xFFFFFFFFu, 0, 0);
  EXPECT_EQ(instance->Dialog->EventList.Line(3), "Úroveň pro přihlášení: 4294967295"_cp);
  Done(*instance);
}

TEST_F(Lifecycle, LongNameIsCutTo255AndNilBuffersAreSafe) {
  std::string longName(300, 'N');
  // The host buffer holds 256 N characters with no terminator; the driver name keeps only 255 of
  // them.
  std::memcpy(nameAndError, longName.data(), 255);
  nameAndError[255] = 'N';  // no zero inside the 256 bytes' first 255 characters
  Init(*instance, 10, "x.par", nameAndError, 0, 0, 0);
  EXPECT_EQ(instance->Data->AppDriverName.size(), 255u);
  // The failure text written back over the name still has at most 80 characters.
  EXPECT_LE(ErrorOf(nameAndError).size(), 80u);
  Done(*instance);
  // With a null file name and a null host buffer, Init fails without writing to the buffer, and
  // the driver name becomes empty.
  EXPECT_FALSE(Init(*instance, 10, nullptr, nullptr, 0, 0, 0));
  EXPECT_EQ(instance->Data->AppDriverName.view(), "");
  Done(*instance);
}

TEST_F(Lifecycle, ParameterFileFailureGoesToHostAndLog) {
  // Only InitProms prepares the block here, so no window exists; the log is redirected into the
  // temporary directory before the error is reported.
  InitProms(*instance);
  DataBlock& d = *instance->Data;
  EnableLog(d, d.AppDriverName.view());
  d.LogFileName = dir.path() + "driver.log";
  // The text is longer than 80 characters, so the cut on the way to the host and the log is
  // exercised.
  const std::string longText = std::string("Chybí definice skupiny "_cp) + std::string(100, 'X');
  std::memcpy(d.ErrorText, longText.data(), longText.size());
  d.ErrorText[longText.size()] = '\0';
  // Running is set by hand to show that the report stops the driver.
  instance->Running = 1;
  std::memset(nameAndError, 0x5A, sizeof nameAndError);

  ReportParameterFileError(*instance, nameAndError);
  EXPECT_EQ(instance->Running.load(), 0);
  EXPECT_EQ(ErrorOf(nameAndError), longText.substr(0, 80));
  // 80 characters and a terminator at index 80 leave index 81 with its fill byte.
  EXPECT_EQ(static_cast<uint8_t>(nameAndError[81]), 0x5A);
  const std::string log = test::ReadFile(dir.path() + "driver.log");
  // The log line holds the same 80-character cut after " PARfile ERROR : " and ends with CR LF.
  EXPECT_NE(log.find(" PARfile ERROR : " + longText.substr(0, 80) + "\r\n"), std::string::npos)
      << log;
}

TEST_F(Lifecycle, LogAndConnectionLabels) {
  // Init fails on the missing file but still builds the window whose labels this test fills.
  InitWith(dir.path() + "none.par");
  DataBlock& d = *instance->Data;
  TDrvDialog& w = *instance->Dialog;
  struct Case {
    uint16_t port, baud, bits, parity, stop;
    const char* com;
  };
  // Parity codes 0 to 4 show as N, E, O, M and S, and the port number has no padding, as COM12
  // shows.
  const Case cases[] = {
      {1, 9600, 8, 0, 1, "Připojení: COM1, 9600Bd, 8N1"},
      {2, 19200, 7, 1, 2, "Připojení: COM2, 19200Bd, 7E2"},
      {12, 1200, 8, 2, 1, "Připojení: COM12, 1200Bd, 8O1"},
      {3, 9600, 8, 3, 1, "Připojení: COM3, 9600Bd, 8M1"},
      {3, 9600, 8, 4, 1, "Připojení: COM3, 9600Bd, 8S1"},
  };
  for (const Case& c : cases) {
    d.ComPort = c.port;
    d.BaudRate = c.baud;
    d.DataBits = c.bits;
    d.Parity = c.parity;
    d.StopBits = c.stop;
    SetLogAndConnectionLabels(*instance);
    // The expected texts are written in UTF-8 and converted with Utf8ToCp1250 before the
    // comparison.
    EXPECT_EQ(w.LabelCOM.Text(), Utf8ToCp1250(c.com));
  }
  // With logging off the label shows an empty path and the off marker; after EnableLog it shows
  // the log path and the on marker.
  EXPECT_EQ(w.LabelPRN.Text(), "Log:  (vyp)");
  EnableLog(d, d.AppDriverName.view());
  SetLogAndConnectionLabels(*instance);
  EXPECT_EQ(w.LabelPRN.Text(), "Log: C:\\TKDDIR_TKHOST.LOG (ZAP)");
  Done(*instance);
}

TEST_F(Lifecycle, CopyErrorToHostCutsAndTerminates) {
  char host[256];
  std::memset(host, 0x5A, sizeof host);
  // CopyErrorToHost writes the text and one zero byte only: "kratky" ends with its terminator at
  // index 6, and index 7 keeps its fill.
  CopyErrorToHost("kratky", host);
  EXPECT_STREQ(host, "kratky");
  EXPECT_EQ(static_cast<uint8_t>(host[7]), 0x5A);
  const std::string longText(200, 'E');
  CopyErrorToHost(longText.c_str(), host);
  // A 200-character text is cut to 80.
  EXPECT_EQ(ErrorOf(host), std::string(80, 'E'));
  // A null host buffer is accepted.
  CopyErrorToHost("x", nullptr);
}

TEST_F(Lifecycle, InitPromsSetsEveryDefaultOnAUsedBlock) {
  DataBlock& d = *instance->Data;
  uint8_t hostBuffer[kHostBufferSize];
  // The host buffer is offered before InitProms, so the test can show that resetting the block
  // keeps it.
  SetBufferAddr(*instance, kHostBufferId, hostBuffer);
  InitProms(*instance);
  // The count after the first InitProms already includes the 100 stations and the history rows; a
  // second call must neither add to it nor drop below it.
  const int64_t afterFirst = AllocatedBytes();

  // Scribble over the block as an earlier run would leave it.
  d.StopRequest = 1;
  d.HdbTimeout = Real48FromDouble(5.0);
  d.SleepPeriod = Real48{};
  d.CucPath = "/elsewhere/";
  d.AppDriverName = "OLD";
  d.MergeLimit = 3;
  d.LineTag = 0;
  d.RingRun = 0;
  d.LogEnabled = 1;
  d.LogFileName = "old.log";
  d.StationCount = 7;
  d.IdleTime = 99;
  d.SleepCount = 1;
  d.ErrCountLimit = 9;
  d.GlobalDefAnalogInAddr = 5;
  d.ForceAddress = 77;
  d.HistoryRowIndex = 400;
  d.HdbState = 6;
  d.MergeLimit = 61;
  std::strcpy(d.ErrorText, "old error");
  d.Timers[11] = Real48FromDouble(1.0);
  d.HistoryRows[527].Values[7] = "ABC";
  d.HistoryRows[0].DateTime[3] = 9;
  d.Stations[41]->Name = "OLD STATION";

  // The second call must restore every scribbled field to its default and replace the stations and
  // rows without leaking the old ones.
  InitProms(*instance);
  EXPECT_EQ(AllocatedBytes(), afterFirst) << "the second InitProms leaked or lost records";
  EXPECT_EQ(d.StopRequest.load(), 0);
  EXPECT_EQ(Real48ToDouble(d.HdbTimeout), 600.0);
  EXPECT_EQ(Real48ToDouble(d.SleepPeriod), 120.0);
  EXPECT_EQ(d.CucPath.view(), "C:\\");
  EXPECT_EQ(d.AppDriverName.view(), "TKDDIR");
  EXPECT_EQ(d.MergeLimit, 60);
  EXPECT_EQ(d.LineTag, 222);
  EXPECT_EQ(d.RingRun, 1);
  EXPECT_EQ(d.LogEnabled, 0);
  EXPECT_TRUE(d.LogFileName.empty());
  EXPECT_EQ(d.StationCount, 0);
  EXPECT_EQ(d.IdleTime, 10);
  EXPECT_EQ(d.SleepCount, 10);
  EXPECT_EQ(d.ErrCountLimit, 1);
  EXPECT_EQ(d.GlobalDefAnalogInAddr, 65535);
  EXPECT_EQ(d.ForceAddress, 1);
  EXPECT_EQ(d.HistoryRowIndex, 1);
  EXPECT_EQ(d.HistoryStation, 1);
  EXPECT_EQ(d.HdbStation, 1);
  EXPECT_EQ(d.HdbKind, 1);
  EXPECT_EQ(d.HdbState.load(), 0);
  EXPECT_EQ(d.ErrorText[0], '\0');
  EXPECT_EQ(d.Timers[11], Real48{});
  EXPECT_EQ(d.CurrentStation, 1);
  EXPECT_EQ(d.RingItem, 1);
  // The host's transfer buffer, offered before Init, stays in use.
  EXPECT_EQ(d.HostBuffer, hostBuffer);
  // LastCycleStart is now.
  const double now = EncodeDateTime(platform::Now());
  // LastCycleStart is an encoded date-time counted in days, so two seconds is 2/86400 of a unit.
  EXPECT_NEAR(d.LastCycleStart, now, 2.0 / 86400);
  // 100 fresh stations named NAME_1 .. NAME_100.
  for (int slot = 1; slot <= kMaxStations; ++slot) {
    ASSERT_NE(d.Stations[slot - 1], nullptr);
    EXPECT_EQ(d.Stations[slot - 1]->Name.view(), "NAME_" + std::to_string(slot));
  }
  // Every history row: 7 zero bytes and eight values that read as the number 0.
  for (int r = 0; r < kHistoryRowCount; ++r) {
    for (uint8_t b : d.HistoryRows[r].DateTime) ASSERT_EQ(b, 0) << r;
    // Each of the eight values is three zero bytes.
    for (const auto& v : d.HistoryRows[r].Values) ASSERT_EQ(test::ToHex(v.view()), "00 00 00") << r;
  }
}

TEST_F(Lifecycle, SetBufferAddrIgnoresOtherIdentifiersAndKeepsTheAddress) {
  uint8_t memory[kHostBufferSize + 16];
  std::memset(memory, 0xEE, sizeof memory);
  // 0xFFFD is not kHostBufferId, so the address is neither stored nor written to.
  SetBufferAddr(*instance, 0xFFFD, memory);
  EXPECT_EQ(instance->Data->HostBuffer, nullptr);
  EXPECT_EQ(memory[0], 0xEE);
  SetBufferAddr(*instance, kHostBufferId, memory);
  EXPECT_EQ(instance->Data->HostBuffer, memory);
  // Registering the buffer writes into it: bytes 4 and 5 get 0x10 and 0x02, and the last of its
  // kHostBufferSize bytes is zero.
  EXPECT_EQ(memory[4], 0x10);
  EXPECT_EQ(memory[5], 0x02);
  EXPECT_EQ(memory[kHostBufferSize - 1], 0);
  // The 16 guard bytes past kHostBufferSize stay 0xEE, so nothing is written beyond the buffer's
  // size.
  EXPECT_EQ(memory[kHostBufferSize], 0xEE);
  // Init keeps the buffer.
  InitWith(dir.path() + "none.par");
  EXPECT_EQ(instance->Data->HostBuffer, memory);
  Done(*instance);
}

TEST_F(Lifecycle, DriverProcSteersTheWindow) {
  // Before Init there is no dialog, and DriverProc does nothing.
  DriverProc(*instance, 1, 0, 0, 0, 0);  // no window yet: nothing happens
  // Access level 5 is the bound that command 6 is compared against below.
  InitWith(dir.path() + "none.par", "TK", 5);
  TDrvDialog& w = *instance->Dialog;
  const DialogBounds initial = w.Bounds();

  // Command 1 shows, 4 focuses, 2 minimizes, 3 restores, 5 sets the bounds from the four arguments
  // and 0 hides.
  DriverProc(*instance, 1, 0, 0, 0, 0);
  EXPECT_TRUE(w.Visible());
  DriverProc(*instance, 4, 0, 0, 0, 0);
  EXPECT_TRUE(w.Focused());
  DriverProc(*instance, 2, 0, 0, 0, 0);
  EXPECT_TRUE(w.Minimized());
  DriverProc(*instance, 3, 0, 0, 0, 0);
  EXPECT_FALSE(w.Minimized());
  DriverProc(*instance, 5, 10, 20, 300, 200);
  EXPECT_EQ(w.Bounds(), (DialogBounds{10, 20, 300, 200}));
  EXPECT_NE(w.Bounds(), initial);
  DriverProc(*instance, 0, 0, 0, 0, 0);
  EXPECT_FALSE(w.Visible());

  // Command 6 compares the access level unsigned.
  struct Case {
    int32_t level;
    bool enabled;
  };
  // Command 6 enables the window only when its first argument, read as unsigned, is at most 5. -1
  // becomes 4294967295 and INT32_MIN becomes 2147483648, so both disable it.
  for (const Case& c : {Case{5, true}, Case{6, false}, Case{0, true}, Case{-1, false},
                        Case{4, true}, Case{INT32_MIN, false}}) {
    DriverProc(*instance, 6, c.level, 0, 0, 0);
    EXPECT_EQ(w.Enabled(), c.enabled) << c.level;
  }

  // Commands 7 and above change nothing.
  DriverProc(*instance, 1, 0, 0, 0, 0);
  DriverProc(*instance, 6, 0, 0, 0, 0);
  for (uint32_t command : {7u, 8u, 100u, 0xFFFFFFFFu}) {
    DriverProc(*instance, command, 1, 2, 3, 4);
    EXPECT_TRUE(w.Visible());
    EXPECT_TRUE(w.Enabled());
    EXPECT_FALSE(w.Minimized());
    EXPECT_EQ(w.Bounds(), (DialogBounds{10, 20, 300, 200}));
  }
  Done(*instance);
  DriverProc(*instance, 1, 0, 0, 0, 0);  // window gone: ignored
}

TEST_F(Lifecycle, StatusTextsFollowTheWindow) {
  char buffer[64];
  std::memset(buffer, 0x5A, sizeof buffer);
  // Before Init there is no window: GetStatusText returns 0 and still terminates the buffer.
  EXPECT_EQ(GetStatusText(*instance, 0, buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
  InitWith(dir.path() + "none.par", "HOST");
  struct Case {
    uint32_t item;
    std::string text;
  };
  // Items 0 to 9 are the caption and labels. Labels not filled from a parameter file show their
  // own names, and item 11 lies past the last item and gives an empty text.
  const Case cases[] = {
      {0, "HOST: ZELMOR/ZAR485, v.5.016"},
      {1, std::string("Zelmor, stará kom. RS232/485, max. 100 stanic"_cp)},
      {2, "5.016 - 2006/08/31"},
      {3, std::string("Stav ovladače"_cp)},
      {4, "LabelCOM"},
      {5, std::string("Interval hlavního threadu: "_cp)},
      {6, std::string("Nevyřízených požadavků:"_cp)},
      {7, std::string("Komunikačních zpráv:"_cp)},
      {8, "Log:"},
      {9, "LabelMem"},
      {11, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusText(*instance, c.item), c.text) << c.item;
    // GetStatusText returns the full length of the text, not the number of bytes copied, and cuts
    // the copy to fit the buffer with its terminator.
    EXPECT_EQ(GetStatusText(*instance, c.item, buffer, sizeof buffer), c.text.size());
    EXPECT_EQ(std::string(buffer), c.text.substr(0, sizeof buffer - 1));
  }
  const std::string list = StatusText(*instance, 10);
  // Item 10 is the event list joined line by line with CR LF, so it starts with the list's first
  // line.
  EXPECT_EQ(list.rfind("EventList\r\n", 0), 0u) << list;
  // A 5-byte buffer takes four characters and the terminator, while the return value is still the
  // whole list's length.
  EXPECT_EQ(GetStatusText(*instance, 10, buffer, 5), list.size());
  EXPECT_EQ(std::string(buffer), "Even");
  Done(*instance);
  // After Done the window is gone, and the result is again 0 with an empty string.
  EXPECT_EQ(GetStatusText(*instance, 1, buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(Lifecycle, InitDoneRepeatedFreesEverythingOnDispose) {
  for (int i = 0; i < 3; ++i) {
    // Each round fails on the missing file yet builds a window that Done must free; TearDown's
    // allocation check shows none was left behind.
    EXPECT_FALSE(InitWith(dir.path() + "none.par"));
    Done(*instance);
  }
  // A second Init without Done replaces the window instead of leaking it.
  InitWith(dir.path() + "none.par");
  InitWith(dir.path() + "none.par");
  // DisposeDriver without Done (TearDown) frees the window too.
}

// A driver thread blocked in a synchronised call must not keep the stop from
// returning: the wait runs the call on the UI thread.
TEST_F(Lifecycle, JoinPumpingRunsTheCallThatTheThreadWaitsFor) {
  // Binding the UI to the test thread makes the worker's Synchronize call wait until this thread
  // runs it.
  instance->Ui.BindToCurrentThread();
  std::atomic<bool> finished{false};
  std::atomic<bool> ranOnUi{false};
  std::atomic<bool> synchronised{false};
  const auto ui = std::this_thread::get_id();
  struct Context {
    std::thread::id ui;
    std::atomic<bool>* ranOnUi;
  } context{ui, &ranOnUi};
  std::thread worker([&] {
    synchronised = instance->Ui.Synchronize(
        [](void* c) {
          auto* ctx = static_cast<Context*>(c);
          *ctx->ranOnUi = std::this_thread::get_id() == ctx->ui;
        },
        &context);
    finished = true;
  });
  // The sleep gives the worker time to block in Synchronize; this thread does not pump while
  // sleeping, so finished must still be false.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(finished.load()) << "the call must wait for the UI thread";
  // JoinPumping runs pending synchronised calls while it waits for finished, then joins. The
  // worker's call thus runs on the UI thread, and the join cannot deadlock.
  JoinPumping(*instance, worker, finished);
  EXPECT_FALSE(worker.joinable());
  EXPECT_TRUE(synchronised.load());
  EXPECT_TRUE(ranOnUi.load());
}

TEST_F(Lifecycle, PumpUntilKeepsRunningCallsOfALoopingThread) {
  instance->Ui.BindToCurrentThread();
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  // The worker keeps issuing synchronised calls until stop is set, and each call completes only
  // when the test thread pumps.
  std::thread worker([&] {
    while (!stop.load()) {
      instance->Ui.Synchronize([](void* c) { ++*static_cast<std::atomic<int>*>(c); }, &calls);
    }
    finished = true;
  });
  // PumpUntil runs the worker's calls until five have completed. Stop is then set, and JoinPumping
  // keeps pumping so the worker's last call can finish before the join.
  PumpUntil(*instance, [&] { return calls.load() >= 5; });
  stop = true;
  JoinPumping(*instance, worker, finished);
  EXPECT_GE(calls.load(), 5);
}

}  // namespace
}  // namespace tkdrv
