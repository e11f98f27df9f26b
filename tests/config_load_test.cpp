// Loading whole parameter files: [COM], [GLOBAL], the stations and their
// definitions, the error texts of a faulty file, and the example file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocation.h"
#include "base/real48.h"
#include "base/win1250.h"
#include "config/parameter_file.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "test_support.h"
#include "ui/event_list.h"

namespace tkdrv {
namespace {

// A driver instance with its data block and 100 station records set up the
// way InitProms leaves them before the file is read.
class Driver {
 public:
  // Allocates the data block and all kMaxStations records through New, so
  // ListsAreFreedWithTheAllocationCount can see them. SleepPeriod, HdbTimeout, CucPath and
  // AppDriverName get the values that later tests expect to remain when the file omits them. Each
  // record gets SetStationDefaults with its 1-based number, which is why an unloaded slot 4 reads
  // "NAME_4".
  explicit Driver(bool withEventList = true) {
    instance_.Data = New<DataBlock>();
    DataBlock& d = data();
    d.SleepPeriod = Real48FromDouble(120.0);
    d.HdbTimeout = Real48FromDouble(600.0);
    d.CucPath = "C:\\";
    d.AppDriverName = "TKDDIR";
    for (int s = 0; s < kMaxStations; ++s) {
      d.Stations[s] = New<StationRecord>();
      SetStationDefaults(*d.Stations[s], s + 1);
    }
    // Without this, events_ is never attached to the instance, so the load writes no lines into it
    // and Lines() reads a list the load never fills; the 101-station and scrambled tests rely on
    // this.
    if (withEventList) instance_.EventList = &events_;
  }
  // Frees each record's variable list and memory block list before the record that holds their
  // heads, then the data block itself, so the allocation count returns to its value from before
  // construction.
  ~Driver() {
    DataBlock* d = instance_.Data;
    for (StationRecord*& st : d->Stations) {
      FreeTarvikVarList(st->TarvikVarList);
      FreeMemoryBlockList(st->MemoryBlockList);
      Delete(st);
    }
    Delete(d);
  }
  // Copying is deleted because the destructor frees the raw pointers in the data block, and two
  // copies would free them twice.
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  DataBlock& data() { return *instance_.Data; }
  // Slots are 1-based, matching station numbers: slot 1 is Stations[0] and slot 100 is
  // Stations[99].
  StationRecord& station(int slot) { return *data().Stations[slot - 1]; }
  DriverInstance& instance() { return instance_; }
  // The error text a failed load leaves in the data block; the tests compare it byte for byte.
  std::string Error() const { return instance_.Data->ErrorText; }
  // Copies every event line in order, so a test can compare the whole list at once.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < events_.size(); ++i) out.push_back(events_.Line(i));
    return out;
  }

  // The loader takes only the instance, so the file name has to be placed in the data block before
  // the call.
  bool LoadFile(const std::string& path) {
    data().ParamFileName = path;
    return LoadParameterFile(instance_);
  }
  // Writes the text as test.par in this driver's own temporary directory and loads that file.
  bool Load(const std::string& text) { return LoadFile(dir_.Write("test.par", text)); }

 private:
  // Declared first, so it is built before the instance and event list and destroyed after them.
  test::TempDir dir_;
  DriverInstance instance_;
  EventListControl events_;
};

// The example parameter file in the source tree, found through the TKDRV_SOURCE_DIR macro.
std::string Example() {
  return std::string(TKDRV_SOURCE_DIR) + "/examples/stations.par";
}

// A small correct file, built from parts that single tests change.
const std::string kCom =
    "[COM]\r\n IRQ 4\r\n BASE 0\r\n BAUD 9600\r\n BITS 8\r\n PARITY NONE\r\n STOP 1\r\n"
    " OPTIONS 0\r\n BUFFER_SIZE 1024\r\n DRIVER SYSTEM 2\r\nEND\r\n";
// The smallest [GLOBAL] section the tests use. ErrorTexts shows that dropping DEF_ANALOG_IN_ADDR,
// or writing ANSWER_TIME with a comma, fails the load; optional keywords such as SLEEP_TIME are
// added only by single tests.
const std::string kGlobal =
    "[GLOBAL]\r\n PREFIX NONE\r\n SUFFIX NONE\r\n PRESUFFIX NONE\r\n ADDRESS 0\r\n"
    " ANSWER_TIME 1.0\r\n SILENCE_WAIT 50\r\n RTS_TIME_ON 0\r\n RTS_TIME_OFF 0\r\n"
    " DEF_ANALOG_IN_ADDR 512\r\nEND\r\n";
// A station body without ADDRESS, NAME or END. All its counts are inside the clamp limits, and
// each definition keyword is NONE, so a test can swap one NONE for a definition block.
const std::string kStationBody =
    " RETRANSLATION 0\r\n NUM_BINAR_IN 8\r\n NUM_BINAR_OUT 8\r\n NUM_ANALOG_IN 4\r\n"
    " NUM_COUNTER_IN 2\r\n NUM_MEMORY_IN 1\r\n NUM_MEMORY_OUT 1\r\n BINAR_IN_XOR NONE\r\n"
    " BINAR_OUT_XOR NONE\r\n DEF_ANALOG_IN_ADDR 512\r\n DEF_MEMORY_IN NONE\r\n"
    " DEF_MEMORY_OUT NONE\r\n DEF_COUNTER_IN NONE\r\n";

// Builds a whole [STATION] section named "S" plus the address, with the extra lines placed just
// before END; for example, Station(3) gives ADDRESS 3 and NAME "S3".
std::string Station(int address, const std::string& extra = "") {
  return "[STATION]\r\n ADDRESS " + std::to_string(address) + "\r\n NAME \"S" +
         std::to_string(address) + "\"\r\n" + kStationBody + extra + "END\r\n";
}

// Only the first occurrence is replaced. A missing pattern marks the test failed and returns the
// text unchanged, so an edit that no longer matches the fixture cannot pass silently as a
// still-valid file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Station names in records and event lines are Windows-1250 bytes; this lets the tests write the
// expected names in UTF-8.
std::string Cp(std::string_view utf8) {
  return Utf8ToCp1250(utf8);
}

TEST(ConfigLoad, SmallFileLoads) {
  Driver drv;
  ASSERT_TRUE(drv.Load(kCom + kGlobal + Station(1) + Station(2) + Station(3))) << drv.Error();
  EXPECT_EQ(drv.data().StationCount, 3);
  // DRIVER SYSTEM 2 selects port number 2 and leaves PortDriver empty.
  EXPECT_EQ(drv.data().ComPort, 2);
  EXPECT_EQ(drv.data().PortDriver[0], '\0');
  EXPECT_EQ(drv.station(2).Address, 2);
  EXPECT_EQ(drv.station(3).Name.view(), "S3");
  // No station has PHONE or QQ, so the polling ring stays on.
  EXPECT_EQ(drv.data().RingRun, 1);
  // The expected lines are one for the port, one for [GLOBAL], then one per station: "STANICE ",
  // the name, and a space with nothing after it, since none of these stations has a phone.
  EXPECT_EQ(drv.Lines(), (std::vector<std::string>{"COM2, 9600 8 N 1", "GLOBAL info OK.",
                                                   "STANICE S1 ", "STANICE S2 ", "STANICE S3 "}));
}

// Every error text of the load, byte for byte in Windows-1250.
TEST(ConfigLoad, ErrorTexts) {
  // The smallest valid file. Most cases change a single keyword of it, so each failure comes from
  // that one edit. The ANALOG_LIMITS comma case cuts its last 5 bytes, "END\r\n", to insert a line
  // before a new END.
  const std::string ok = kCom + kGlobal + Station(1);
  const std::string miss = "Chyb\xED definice skupiny ";
  const std::string noEnd = "Chyb\xED END na konci skupiny ";
  const std::string bad = "Chybn\xE1 definice prom\xECnn\xE9 ";
  std::string cardinals;
  // Sixty-four CARDINAL INPUT pairs put 64 items in one MEMORY_BLOCK, which the load rejects.
  for (int i = 0; i < 64; ++i) cardinals += "CARDINAL INPUT ";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty file", "", miss + "[COM]"},
      {"[COM] without END", "[COM]\r\n IRQ 4\r\n BAUD 9600\r\n", noEnd + "[COM]"},
      {"IRQ missing", Replace(ok, " IRQ 4\r\n", ""), bad + "IRQ / [COM]"},
      {"parity EVN", Replace(ok, "PARITY NONE", "PARITY EVN"), bad + "PARITY / [COM]"},
      {"DRIVER without number", Replace(ok, "DRIVER SYSTEM 2", "DRIVER SYSTEM x"),
       bad + "DRIVER / [COM]"},
      {"BAUD not a number", Replace(ok, "BAUD 9600", "BAUD 9600x"), bad + "BAUD / [COM]"},
      {"[GLOBAL] before [COM]", kGlobal + kCom + Station(1), miss + "[GLOBAL]"},
      {"no [GLOBAL]", kCom + Station(1), miss + "[GLOBAL]"},
      {"[GLOBAL] without END", kCom + Replace(kGlobal, "END\r\n", ""), noEnd + "[GLOBAL]"},
      {"ANSWER_TIME with comma", Replace(ok, "ANSWER_TIME 1.0", "ANSWER_TIME 1,0"),
       bad + "ANSWER_TIME / [GLOBAL]"},
      {"DEF_ANALOG_IN_ADDR missing", Replace(ok, " DEF_ANALOG_IN_ADDR 512\r\nEND", "END"),
       bad + "DEF_ANALOG_IN_ADDR / [GLOBAL]"},
      {"no station", kCom + kGlobal, miss + "[STATION]"},
      {"station without END", kCom + kGlobal + Replace(Station(1), "END\r\n", ""),
       noEnd + "[STATION]"},
      {"station in an unclosed comment",
       kCom + kGlobal + Replace(Station(1), "END\r\n", "{ END\r\n"), noEnd + "[STATION]"},
      {"NAME missing", Replace(ok, " NAME \"S1\"\r\n", ""), bad + "NAME / [STATION]"},
      {"NUM_ANALOG_IN x", Replace(ok, "NUM_ANALOG_IN 4", "NUM_ANALOG_IN x"),
       bad + "NUM_ANALOG_IN / [STATION]"},
      {"BINAR_IN_XOR 97", Replace(ok, "BINAR_IN_XOR NONE", "BINAR_IN_XOR 1 97"),
       bad + "BINAR_IN_XOR / [STATION]"},
      {"DEF_MEMORY_IN index 0",
       Replace(ok, "DEF_MEMORY_IN NONE", "DEF_MEMORY_IN 0 10 DEF_MEMORY_END"),
       bad + "DEF_MEMORY_IN / [STATION]"},
      {"DEF_MEMORY_IN index 101",
       Replace(ok, "DEF_MEMORY_IN NONE", "DEF_MEMORY_IN 101 10 DEF_MEMORY_END"),
       bad + "DEF_MEMORY_IN / [STATION]"},
      {"DEF_MEMORY_OUT address x",
       Replace(ok, "DEF_MEMORY_OUT NONE", "DEF_MEMORY_OUT 1 x WORD DEF_MEMORY_END"),
       bad + "DEF_MEMORY_OUT / [STATION]"},
      {"DEF_COUNTER_IN DAILY",
       Replace(ok, "DEF_COUNTER_IN NONE", "DEF_COUNTER_IN 1 DAILY 1 0 DEF_COUNTER_END"),
       bad + "DEF_COUNTER_IN / [STATION]"},
      {"DEF_COUNTER_IN index 49",
       Replace(ok, "DEF_COUNTER_IN NONE", "DEF_COUNTER_IN 49 DAY 1 0 DEF_COUNTER_END"),
       bad + "DEF_COUNTER_IN / [STATION]"},
      {"ANALOG_LIMITS comma",
       ok.substr(0, ok.size() - 5) + " ANALOG_LIMITS 1 0 10,5 0 ANALOG_LIMITS_END\r\nEND\r\n",
       bad + "ANALOG_LIMITS / [STATION]"},
      {"ANALOG_LIMITS index 65",
       Replace(ok, " RETRANSLATION", " ANALOG_LIMITS 65 0 1 0 ANALOG_LIMITS_END\r\n RETRANSLATION"),
       bad + "ANALOG_LIMITS / [STATION]"},
      {"QQ READWRITE",
       Replace(ok, " RETRANSLATION", " QQ READWRITE 100 1 2 3 REAL\r\n RETRANSLATION"),
       bad + "QQ / [STATION]"},
      {"QQ bad type", Replace(ok, " RETRANSLATION", " QQ READ 100 1 2 3 DOUBLE\r\n RETRANSLATION"),
       bad + "QQ / [STATION]"},
      {"QQ channel x", Replace(ok, " RETRANSLATION", " QQ READ x 1 2 3 REAL\r\n RETRANSLATION"),
       bad + "QQ / [STATION]"},
      {"MEMORY_BLOCK lower-case types",
       Replace(ok, " RETRANSLATION",
               " MEMORY_BLOCK ADDR 1 CHANNEL 5000 CHANNEL_READ 5100 TYPES word input TYPES_END "
               "MEMORY_BLOCK_END\r\n RETRANSLATION"),
       bad + "MEMORY_BLOCK / [STATION]"},
      {"MEMORY_BLOCK without CHANNEL_READ",
       Replace(ok, " RETRANSLATION",
               " MEMORY_BLOCK ADDR 1 CHANNEL 5000 TYPES WORD INPUT TYPES_END "
               "MEMORY_BLOCK_END\r\n RETRANSLATION"),
       bad + "MEMORY_BLOCK / [STATION]"},
      {"MEMORY_BLOCK of 64 CARDINAL",
       Replace(ok, " RETRANSLATION",
               " MEMORY_BLOCK ADDR 1 CHANNEL 5000 CHANNEL_READ 5100 TYPES " + cardinals +
                   "TYPES_END MEMORY_BLOCK_END\r\n RETRANSLATION"),
       bad + "MEMORY_BLOCK / [STATION]"},
      {"bad station after a good one", ok + Replace(Station(2), "ADDRESS 2", "ADDRESS two"),
       bad + "ADDRESS / [STATION]"},
  };
  // A fresh Driver for each case keeps records and error text from one case out of the next.
  for (const Case& c : cases) {
    Driver drv;
    EXPECT_FALSE(drv.Load(c.text)) << c.what;
    // Hex dumps make a mismatch in a single non-ASCII Windows-1250 byte readable in the failure
    // output. Each expected text is a fixed prefix followed by the section, or by the keyword, " /
    // " and the section, as in bad + "QQ / [STATION]".
    EXPECT_EQ(test::ToHex(drv.Error()), test::ToHex(c.error)) << c.what << ": " << drv.Error();
  }
}

TEST(ConfigLoad, AFailingStationAfterGoodOnesEndsTheLoadButCountsOnlyTheGoodOnes) {
  Driver drv;
  // The third station lacks NUM_BINAR_IN, a keyword every station must give, per the ErrorTexts
  // pattern.
  EXPECT_FALSE(drv.Load(kCom + kGlobal + Station(1) + Station(2) +
                        Replace(Station(3), " NUM_BINAR_IN 8\r\n", "")));
  // Stations 1 and 2 stay counted. The failing third adds no event line, so the last line names
  // S2.
  EXPECT_EQ(drv.data().StationCount, 2);
  EXPECT_EQ(drv.Lines().back(), "STANICE S2 ");
}

TEST(ConfigLoad, A101stStationEndsTheLoad) {
  std::string text = kCom + kGlobal;
  // One more station than there are slots.
  for (int i = 1; i <= 101; ++i) text += Station(i);
  Driver drv(false);  // no window: the event lines are dropped
  EXPECT_FALSE(drv.Load(text));
  // This error text is plain ASCII, unlike those in ErrorTexts.
  EXPECT_EQ(drv.Error(), "Prekrocen maximalni pocet stanic");
  // The first 100 stations stay loaded and counted; the 101st only causes the error.
  EXPECT_EQ(drv.data().StationCount, 100);
  EXPECT_EQ(drv.station(100).Address, 100);

  // Exactly 100 stations load.
  Driver full(false);
  // rfind finds the header of the 101st station, so the cut keeps exactly stations 1 to 100 with
  // their END lines.
  EXPECT_TRUE(full.Load(text.substr(0, text.rfind("[STATION]")))) << full.Error();
  EXPECT_EQ(full.data().StationCount, 100);
}

TEST(ConfigLoad, AMissingFileFailsWithItsName) {
  Driver drv;
  test::TempDir dir;
  // A name in a fresh temporary directory that nothing has created.
  const std::string name = dir.path() + "missing.par";
  EXPECT_FALSE(drv.LoadFile(name));
  // (A long temporary directory may already reach the 80-character cut.)
  EXPECT_EQ(drv.Error(), ("Nelze otev\xF8\xEDt parametrick\xFD soubor " + name).substr(0, 80));
  // A long name is cut: the whole text is at most 80 characters.
  const std::string longName = dir.path() + std::string(100, 'n') + ".par";
  EXPECT_FALSE(drv.LoadFile(longName));
  // The 100-character name pushes the text past the limit, so only the first 80 characters of
  // message plus path are expected.
  EXPECT_EQ(drv.Error(), ("Nelze otev\xF8\xEDt parametrick\xFD soubor " + longName).substr(0, 80));
  // A directory is no parameter file either.
  EXPECT_FALSE(drv.LoadFile(dir.path()));
  // rfind from position 0 matches only at the start, so this checks just the prefix of the
  // message.
  EXPECT_EQ(drv.Error().rfind("Nelze otev", 0), 0u);
}

TEST(ConfigLoad, ComSettings) {
  struct Case {
    std::string from, to;
    uint16_t parity;
    std::string line;
  } cases[] = {
      {"PARITY NONE", "PARITY even", 1, "COM2, 9600 8 E 1"},
      {"PARITY NONE", "PARITY Odd", 2, "COM2, 9600 8 O 1"},
      {"PARITY NONE", "PARITY MARK", 3, "COM2, 9600 8 M 1"},
      {"PARITY NONE", "PARITY space", 4, "COM2, 9600 8 S 1"},
      {"DRIVER SYSTEM 2", "DRIVER SYSTEM 3", 0, "COM3, 9600 8 N 1"},
      {"BAUD 9600", "BAUD 70000", 0, "COM2, 4464 8 N 1"},
      {"STOP 1", "STOP 2", 0, "COM2, 9600 8 N 2"},
  };
  // Parity words match in any letter case. Codes 1 to 4 go with E, O, M and S in the port line,
  // and 0 goes with N.
  for (const Case& c : cases) {
    Driver drv;
    ASSERT_TRUE(drv.Load(Replace(kCom, c.from, c.to) + kGlobal + Station(1))) << c.to;
    EXPECT_EQ(drv.data().Parity, c.parity) << c.to;
    // BAUD 70000 appears as 4464, which is 70000 − 65536: only the low 16 bits of the number are
    // kept.
    EXPECT_EQ(drv.Lines().at(0), c.line) << c.to;
  }
  Driver drv;
  // The keyword itself may be lower case. The driver name is stored upper case, and "$10" is hex,
  // so ComPort becomes 16.
  ASSERT_TRUE(drv.Load(
      Replace(Replace(kCom, "DRIVER SYSTEM 2", "driver com_x $10"), "OPTIONS 0", "OPTIONS 224") +
      kGlobal + Station(1)));
  EXPECT_STREQ(drv.data().PortDriver, "COM_X");
  EXPECT_EQ(drv.data().ComPort, 16);
  EXPECT_EQ(drv.data().Options, 224);
}

TEST(ConfigLoad, GlobalSettings) {
  test::TempDir cuc;
  Driver drv;
  // Each value differs from kGlobal or from the defaults, so the parsing of every field shows in
  // the checks below.
  const std::string global =
      "[GLOBAL]\r\n PREFIX \"<\" $02\r\n SUFFIX $03\r\n PRESUFFIX \"a b\"\r\n ADDRESS 300\r\n"
      " ANSWER_TIME 2.5E0\r\n SILENCE_WAIT 40\r\n RTS_TIME_ON 5\r\n RTS_TIME_OFF 6\r\n"
      " DEF_ANALOG_IN_ADDR $100\r\n NUM_MELDOR_ERROR 4\r\n SLEEP_TIME abc\r\n SLEEP_COUNT 7\r\n"
      " IDLE_TIME 70000\r\n STOP_SELF_READING ON\r\n CUC_PATH \"" +
      cuc.path() +
      "\"\r\n STAY_IN_QUEUE_ON_TIMEOUT on\r\n LOG_FILE \"c:\\x.log\"\r\n BEEP ON\r\nEND\r\n";
  ASSERT_TRUE(drv.Load(kCom + global + Station(1))) << drv.Error();
  DataBlock& d = drv.data();
  // A quoted string and a $ hex byte on one line join into a single value: "<" followed by byte
  // 0x02.
  EXPECT_EQ(d.Prefix.view(), "<\x02");
  EXPECT_EQ(d.Suffix.view(), "\x03");
  // Only the first word of a quoted value is upper-cased, so "a b" becomes "A b".
  EXPECT_EQ(d.PreSuffix.view(), "A b");
  // ADDRESS 300 keeps its low 8 bits: 300 − 256 = 44.
  EXPECT_EQ(d.CentralAddress, 44);
  // ANSWER_TIME accepts an exponent: 2.5E0 is 2.5.
  EXPECT_EQ(d.AnswerTime, Real48FromDouble(2.5));
  EXPECT_EQ(d.SilenceWait, 40);
  EXPECT_EQ(d.RtsTimeOn, 5);
  EXPECT_EQ(d.RtsTimeOff, 6);
  // $100 is hex for 256.
  EXPECT_EQ(d.GlobalDefAnalogInAddr, 256);
  EXPECT_EQ(d.ErrCountLimit, 4);
  EXPECT_EQ(d.SleepPeriod, kRealNotGiven);  // an optional real that did not parse
  EXPECT_EQ(d.SleepCount, 7);
  // IDLE_TIME 70000 wraps like BAUD: 70000 − 65536 = 4464.
  EXPECT_EQ(d.IdleTime, 4464);
  // STOP_SELF_READING ON turns the polling ring off.
  EXPECT_EQ(d.RingRun, 0);
  // The first word of a string value is upper case; the directory still resolves.
  std::string upper = cuc.path();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.pop_back();
  // The last character of the temporary path is dropped, and the stored directory ends in exactly
  // one backslash.
  EXPECT_EQ(d.CucPath.view(), upper + "\\");
  EXPECT_EQ(d.StayInQueueOnTimeout, 1);
  // The file name is a single word, so all of it is upper-cased.
  EXPECT_EQ(d.LogFileName.view(), "C:\\X.LOG");
  EXPECT_EQ(d.BeepEnabled, 1);
}

TEST(ConfigLoad, GlobalOptionalKeywordsKeepTheirDefaults) {
  Driver drv;
  // RingRun is set to 1 first, so the check below shows that an unknown switch word leaves the
  // field alone.
  drv.data().RingRun = 1;
  ASSERT_TRUE(
      drv.Load(kCom + Replace(kGlobal, "END", "STOP_SELF_READING maybe\r\nEND") + Station(1)));
  DataBlock& d = drv.data();
  // 120 is the value the Driver constructor set; with no SLEEP_TIME it stays.
  EXPECT_EQ(d.SleepPeriod, Real48FromDouble(120.0));
  // IdleTime 10 and ErrCountLimit 1 are what the data block holds when neither IDLE_TIME nor
  // NUM_MELDOR_ERROR appears.
  EXPECT_EQ(d.IdleTime, 10);
  EXPECT_EQ(d.ErrCountLimit, 1);
  EXPECT_EQ(d.CucPath.view(), "C:\\");
  EXPECT_EQ(d.RingRun, 1);  // an invalid switch word leaves it
  EXPECT_EQ(d.StayInQueueOnTimeout, 0);
  EXPECT_EQ(d.BeepEnabled, 0);
  EXPECT_TRUE(d.LogFileName.empty());
}

TEST(ConfigLoad, CucPath) {
  test::TempDir dir;
  // The host directory is set for this test only and cleared at its end, so later tests run
  // without it.
  platform::SetHostDirectory(dir.path().c_str());
  std::string upper = dir.path();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.pop_back();
  struct Case {
    std::string value, expected;
  } cases[] = {
      {"\"" + dir.path() + "\"", upper + "\\"},
      {"\"" + dir.path().substr(0, dir.path().size() - 1) + "\"", upper + "\\"},
      {"\"" + dir.path() + "\\\\\"", upper + "\\"},
      {"\"" + dir.path() + "nonexistent\"", "C:\\"},
      {"\"c:\\\"", "C:\\"},
      {"\"\"", "C:\\"},
  };
  // A path with its trailing separator, without it, or with two extra backslashes all resolve to a
  // single trailing backslash. A directory that does not exist, "c:\" and an empty string all end
  // as C:\, the Driver constructor's value. In each case the load succeeds.
  for (const Case& c : cases) {
    Driver drv;
    EXPECT_TRUE(
        drv.Load(kCom + Replace(kGlobal, "END", "CUC_PATH " + c.value + "\r\nEND") + Station(1)));
    EXPECT_EQ(drv.data().CucPath.view(), c.expected) << c.value;
  }
  platform::SetHostDirectory(nullptr);
}

TEST(ConfigLoad, StationClampsAndWords) {
  Driver drv;
  // Keywords match regardless of case, as Video and out_write_all_BO_MO show.
  std::string st = Station(1,
                           " CHANNEL_BI FROM_GLOBAL\r\n CHANNEL_AI 70000\r\n Video 900\r\n"
                           " out_write_all_BO_MO 901\r\n MSGCOUNTER 902\r\n");
  // Each count is set at or beyond its limit: 200 → 96, 97 → 96, 200 → 64, 49 → 48, 46 → 45 and
  // 255 → 100. The checks below expect exactly those limits.
  st = Replace(st, "NUM_BINAR_IN 8", "NUM_BINAR_IN 200");
  st = Replace(st, "NUM_BINAR_OUT 8", "NUM_BINAR_OUT 97");
  st = Replace(st, "NUM_ANALOG_IN 4", "NUM_ANALOG_IN 200");
  st = Replace(st, "NUM_COUNTER_IN 2", "NUM_COUNTER_IN 49");
  st = Replace(st, "NUM_MEMORY_IN 1", "NUM_MEMORY_IN 46");
  st = Replace(st, "NUM_MEMORY_OUT 1", "NUM_MEMORY_OUT 255");
  ASSERT_TRUE(drv.Load(kCom + kGlobal + st)) << drv.Error();
  const StationRecord& s = drv.station(1);
  EXPECT_EQ(s.NumBinarIn, 96);
  EXPECT_EQ(s.NumBinarOut, 96);
  EXPECT_EQ(s.NumAnalogIn, 64);
  EXPECT_EQ(s.NumCounterIn, 48);
  EXPECT_EQ(s.NumMemoryIn, 45);
  EXPECT_EQ(s.NumMemoryOut, 100);
  // FROM_GLOBAL gives 512, the same as the DEF_ANALOG_IN_ADDR of kGlobal.
  EXPECT_EQ(s.ChannelBI, 512);
  // 70000 wraps to 4464, as it does for BAUD.
  EXPECT_EQ(s.ChannelAI, 4464);
  EXPECT_EQ(s.ChannelBO, 0);  // not given
  EXPECT_EQ(s.StatusChannels[kVideo], 900);
  EXPECT_EQ(s.StatusChannels[kOutWriteAllBoMo], 901);
  EXPECT_EQ(s.ChannelMsgCounter, 902);
}

TEST(ConfigLoad, PhoneAndQQSwitchThePollingRingOff) {
  struct Case {
    const char* extra;
    std::string phone;
    uint8_t dial;
    uint8_t ringRun;
  } cases[] = {
      {"", "", 0, 1},
      {" PHONE D0412345678\r\n", "0412345678", 1, 0},
      {" PHONE d77\r\n", "77", 1, 0},
      {" PHONE 0412345678\r\n", "0412345678", 0, 0},
      {" QQ READ 100 1 2 3 REAL\r\n", "", 0, 0},
      {" QQ READWRITE 100 1 2 3 REAL\r\n", "", 0, 0},  // fails, but the ring is off already
  };
  // A leading D in either case is stripped from PHONE and sets PhoneDialFlag; without it the
  // number is kept whole with flag 0. Any PHONE or QQ line clears RingRun.
  for (const Case& c : cases) {
    Driver drv;
    // The result is ignored because the READWRITE case fails the load; only the fields are
    // checked.
    drv.Load(kCom + kGlobal + Station(1, c.extra));
    EXPECT_EQ(drv.station(1).Phone.view(), c.phone) << c.extra;
    EXPECT_EQ(drv.station(1).PhoneDialFlag, c.dial) << c.extra;
    EXPECT_EQ(drv.data().RingRun, c.ringRun) << c.extra;
  }
}

TEST(ConfigLoad, SectionRunsOnIntoTheNextHeaderWithoutEnd) {
  // Without END the next [STATION] header is no keyword: its keywords fill the same slot.
  Driver drv;
  // Station 1 has no END. " junk items" and the next header are read inside the same section, and
  // the END of Station(2) closes it.
  ASSERT_TRUE(drv.Load(kCom + kGlobal + Replace(Station(1), "END\r\n", "") + " junk items\r\n" +
                       Station(2)));
  // Only one station is counted, and it holds the later ADDRESS and NAME.
  EXPECT_EQ(drv.data().StationCount, 1);
  EXPECT_EQ(drv.station(1).Address, 2);
  EXPECT_EQ(drv.station(1).Name.view(), "S2");
}

TEST(ConfigLoad, MemoryDefinitions) {
  Driver drv;
  // Entries are 1-based: index n fills MemoryInDefs[n − 1]. An entry without a type word gets type
  // 3, and ARRAY inside DEF_MEMORY_IN sets the block-read flag.
  const std::string extra =
      " DEF_MEMORY_IN\r\n  1 200 WORD\r\n  2 202\r\n  ARRAY\r\n  3 FROM_GLOBAL byte\r\n "
      "DEF_MEMORY_END\r\n";
  ASSERT_TRUE(drv.Load(kCom + kGlobal + Replace(Station(1), " DEF_MEMORY_IN NONE\r\n", extra)))
      << drv.Error();
  const StationRecord& s = drv.station(1);
  EXPECT_EQ(s.MemoryInDefs[0].Addr, 200);
  EXPECT_EQ(s.MemoryInDefs[0].ValueType, 2);
  EXPECT_EQ(s.MemoryInDefs[1].Addr, 202);
  EXPECT_EQ(s.MemoryInDefs[1].ValueType, 3);
  // FROM_GLOBAL again gives 512, and lower-case "byte" gives type 1.
  EXPECT_EQ(s.MemoryInDefs[2].Addr, 512);
  EXPECT_EQ(s.MemoryInDefs[2].ValueType, 1);
  // Index 4 is not listed, so it has address 0 and the same type 3 as an entry with no type word.
  EXPECT_EQ(s.MemoryInDefs[3].Addr, 0);
  EXPECT_EQ(s.MemoryInDefs[3].ValueType, 3);
  EXPECT_EQ(s.MemoryInBlockRead, 1);

  // ARRAY under DEF_MEMORY_OUT has no effect on the block flag.
  Driver out;
  ASSERT_TRUE(out.Load(kCom + kGlobal +
                       Replace(Station(1), " DEF_MEMORY_OUT NONE\r\n",
                               " DEF_MEMORY_OUT ARRAY 5 300 BYTE DEF_MEMORY_END\r\n")));
  EXPECT_EQ(out.station(1).MemoryInBlockRead, 0);
  // Index 5 lands in MemoryOutDefs[4].
  EXPECT_EQ(out.station(1).MemoryOutDefs[4].Addr, 300);
  EXPECT_EQ(out.station(1).MemoryOutDefs[4].ValueType, 1);
}

TEST(ConfigLoad, CounterAndAnalogDefinitions) {
  Driver drv;
  // A counter line holds index, kind word, multiplier and initial value. An ANALOG_LIMITS line
  // holds index, low, high and offset.
  const std::string extra =
      " DEF_COUNTER_IN\r\n  1 day 0.5 10\r\n  2 YEAR x 3\r\n DEF_COUNTER_END\r\n"
      " ANALOG_LIMITS\r\n  2 -1.5 1E2 4\r\n ANALOG_LIMITS_END\r\n";
  ASSERT_TRUE(drv.Load(kCom + kGlobal + Replace(Station(1), " DEF_COUNTER_IN NONE\r\n", extra)))
      << drv.Error();
  const StationRecord& s = drv.station(1);
  // "day" matches in any case as kind 4; YEAR is kind 8.
  EXPECT_EQ(s.Counters[0].Kind, 4);
  EXPECT_EQ(s.Counters[0].Multiplier, Real48FromDouble(0.5));
  EXPECT_EQ(s.Counters[0].InitialValue, Real48FromDouble(10));
  EXPECT_EQ(s.Counters[1].Kind, 8);
  EXPECT_EQ(s.Counters[1].Multiplier, kRealNotGiven);  // kept: it does not fail the line
  // Counter 3 is not listed, so it has kind 1 and multiplier 1.0.
  EXPECT_EQ(s.Counters[2].Kind, 1);
  EXPECT_EQ(s.Counters[2].Multiplier, Real48FromDouble(1.0));
  EXPECT_EQ(s.AnalogLimits[0].High, Real48FromDouble(155.08));  // defaults of the keyword
  // Limits for index 2 go to AnalogLimits[1], and 1E2 is read as 100.
  EXPECT_EQ(s.AnalogLimits[1].Low, Real48FromDouble(-1.5));
  EXPECT_EQ(s.AnalogLimits[1].High, Real48FromDouble(100.0));
  EXPECT_EQ(s.AnalogLimits[1].Offset, Real48FromDouble(4.0));
  // Without ANALOG_LIMITS the station defaults stay.
  Driver plain;
  ASSERT_TRUE(plain.Load(kCom + kGlobal + Station(1)));
  // 100 is the high limit that SetStationDefaults sets.
  EXPECT_EQ(plain.station(1).AnalogLimits[0].High, Real48FromDouble(100.0));
}

TEST(ConfigLoad, ListsAreFreedWithTheAllocationCount) {
  // The count must rise while the example file is loaded and return to its starting value once the
  // Driver is gone. That shows the destructor frees every record, list and block the load
  // allocated.
  const int64_t before = AllocatedBytes();
  {
    Driver drv;
    ASSERT_TRUE(drv.LoadFile(Example())) << drv.Error();
    EXPECT_GT(AllocatedBytes(), before);
  }
  EXPECT_EQ(AllocatedBytes(), before);
}

TEST(ConfigLoad, ResetStationImages) {
  Driver drv;
  ASSERT_TRUE(drv.LoadFile(Example())) << drv.Error();
  StationRecord& s = drv.station(1);
  // Values go into the last element of each image, so the reset is checked up to the end of the
  // arrays.
  s.BinarInImage[95] = 1;
  s.AnalogInImage[63] = Real48FromDouble(5);
  s.MemoryOutDefs[99].Value = Real48FromDouble(5);
  s.MessageCount = 9;
  s.Counters[1].RawCount = 3;
  s.SleepTimer = Real48FromDouble(1);
  ResetStationImages(drv.data());
  EXPECT_EQ(s.BinarInImage[95], 0);
  EXPECT_EQ(s.AnalogInImage[63], Real48{});
  EXPECT_EQ(s.MemoryOutDefs[99].Value, Real48{});
  EXPECT_EQ(s.MessageCount, 0);
  EXPECT_EQ(s.Counters[1].RawCount, 0);
  EXPECT_EQ(s.Counters[1].Value, Real48FromDouble(1250.5));  // its initial value
  EXPECT_EQ(s.SleepTimer, Real48{});
  // The reset also writes the video lines as "<line n>"; this is checked in slot 1 and slot 100.
  EXPECT_STREQ(s.VideoLines[0], "<line 1>");
  EXPECT_STREQ(drv.station(100).VideoLines[3], "<line 4>");
}

TEST(ConfigLoad, StationDefaults) {
  StationRecord st;
  // The fields are made non-zero first, so the checks show that the call clears them.
  st.ChannelBI = 5;
  st.StatusChannels[26] = 5;
  st.NowComm = 1;
  st.MemoryInBlockRead = 1;
  SetStationDefaults(st, 42);
  // The name is "NAME_" followed by the number passed in.
  EXPECT_EQ(st.Name.view(), "NAME_42");
  EXPECT_EQ(st.ChannelBI, 0);
  EXPECT_EQ(st.StatusChannels[26], 0);
  EXPECT_EQ(st.NowComm, 0);
  EXPECT_EQ(st.MemoryInBlockRead, 0);
  EXPECT_EQ(st.AnalogLimits[63].High, Real48FromDouble(100.0));
  EXPECT_EQ(st.AnalogLimits[63].Low, Real48{});
}

// Files made of scrambled keywords, values and braces always end the load:
// no hang, no overrun, an error text of at most 80 characters.
TEST(ConfigLoad, ScrambledFilesAlwaysEndTheLoad) {
  // The words mix section headers, keywords from every definition block, an unclosed quote, bare
  // and partial $ values, braces, numbers and whitespace, so random joins reach many parser
  // states.
  static const char* kWords[] = {"[COM]",
                                 "[GLOBAL]",
                                 "[STATION]",
                                 "END",
                                 "IRQ",
                                 "DRIVER",
                                 "SYSTEM",
                                 "NAME",
                                 "\"q",
                                 "$0",
                                 "$",
                                 "DEF_MEMORY_IN",
                                 "DEF_MEMORY_END",
                                 "ARRAY",
                                 "DEF_COUNTER_IN",
                                 "DEF_COUNTER_END",
                                 "ANALOG_LIMITS",
                                 "ANALOG_LIMITS_END",
                                 "QQ",
                                 "READ",
                                 "REAL",
                                 "MEMORY_BLOCK",
                                 "ADDR",
                                 "CHANNEL",
                                 "CHANNEL_READ",
                                 "TYPES",
                                 "TYPES_END",
                                 "WORD",
                                 "INPUT",
                                 "MEMORY_BLOCK_END",
                                 "BINAR_IN_XOR",
                                 "PHONE",
                                 "ORIGINAL_CHANNELS",
                                 "FROM_GLOBAL",
                                 "NONE",
                                 "{",
                                 "}",
                                 "{x}",
                                 "1",
                                 "200",
                                 "-1",
                                 "1.5",
                                 "\r\n",
                                 "\n",
                                 " ",
                                 "\t"};
  // A fixed seed and a linear congruential step build the same 300 files on every run, so a
  // failure can be repeated. next() returns 15 bits, from 0 to 32767.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const std::string valid = kCom + kGlobal + Station(1);
  for (int round = 0; round < 300; ++round) {
    // Odd rounds start with a random prefix of a valid file, which may cut a keyword in half; even
    // rounds start empty. valid is never empty, so the modulo never divides by zero.
    std::string text = round % 2 ? valid.substr(0, next() % valid.size()) : std::string();
    // Up to 199 random words follow, each with a trailing space.
    const int count = static_cast<int>(next() % 200);
    for (int i = 0; i < count; ++i) {
      text += kWords[next() % (sizeof kWords / sizeof kWords[0])];
      text += ' ';
    }
    Driver drv(false);
    const bool ok = drv.Load(text);
    // Whatever the outcome, the error text stays within 80 bytes and the count within the 100
    // slots, and a load that reports success has read at least one station.
    EXPECT_LE(drv.Error().size(), 80u);
    EXPECT_LE(drv.data().StationCount, 100);
    if (ok) {
      EXPECT_GE(drv.data().StationCount, 1);
    }
  }
}

// The example file loads into exactly the records it describes.
TEST(ConfigExample, GlobalPartsAndEventLines) {
  Driver drv;
  ASSERT_TRUE(drv.LoadFile(Example())) << drv.Error();
  DataBlock& d = drv.data();
  EXPECT_EQ(d.Irq, 4);
  EXPECT_EQ(d.BaseAddress, 0x3F8);
  EXPECT_EQ(d.BaudRate, 9600);
  EXPECT_EQ(d.DataBits, 8);
  EXPECT_EQ(d.Parity, 0);
  EXPECT_EQ(d.StopBits, 1);
  EXPECT_EQ(d.Options, 0);
  EXPECT_EQ(d.BufferSize, 2048);
  EXPECT_STREQ(d.PortDriver, "");
  EXPECT_EQ(d.ComPort, 1);
  EXPECT_TRUE(d.Prefix.empty());
  EXPECT_TRUE(d.Suffix.empty());
  EXPECT_EQ(d.PreSuffix.view(), "OK\r\n");
  EXPECT_EQ(d.CentralAddress, 0);
  EXPECT_EQ(d.AnswerTime, Real48FromDouble(1.5));
  EXPECT_EQ(d.SilenceWait, 50);
  EXPECT_EQ(d.GlobalDefAnalogInAddr, 0x200);
  EXPECT_EQ(d.ErrCountLimit, 3);
  EXPECT_EQ(d.SleepPeriod, Real48FromDouble(60.0));
  EXPECT_EQ(d.SleepCount, 10);
  EXPECT_EQ(d.IdleTime, 10);
  EXPECT_EQ(d.CucPath.view(), "C:\\");
  EXPECT_EQ(d.StayInQueueOnTimeout, 1);
  EXPECT_EQ(d.LogFileName.view(), "C:\\ZELMOR.LOG");
  EXPECT_EQ(d.BeepEnabled, 0);
  EXPECT_EQ(d.RingRun, 0);  // station 2 has QQ variables and station 3 a phone number
  EXPECT_EQ(d.LogEnabled, 0);
  EXPECT_EQ(d.StationCount, 3);
  // The indented line follows station 2, the one station with QQ variables and a memory block.
  // Station 3's line ends with its phone number instead of nothing.
  EXPECT_EQ(drv.Lines(), (std::vector<std::string>{"COM1, 9600 8 N 1", "GLOBAL info OK.",
                                                   Cp("STANICE ČS Horní "), "STANICE VDJ Kopec ",
                                                   "  -> QQ/blok -> Tarvik-Line2",
                                                   Cp("STANICE ČOV Dolní 0412345678")}));
}

TEST(ConfigExample, PolledStationWithStandardChannels) {
  Driver drv;
  ASSERT_TRUE(drv.LoadFile(Example())) << drv.Error();
  const StationRecord& s = drv.station(1);
  EXPECT_EQ(s.Address, 1);
  EXPECT_EQ(s.Retranslation, 0);
  // Names are kept as the Windows-1250 bytes of the file.
  EXPECT_EQ(s.Name.view(), "\xC8S Horn\xED");
  EXPECT_EQ(s.NumBinarIn, 16);
  EXPECT_EQ(s.NumBinarOut, 8);
  EXPECT_EQ(s.NumAnalogIn, 8);
  EXPECT_EQ(s.NumCounterIn, 4);
  EXPECT_EQ(s.NumMemoryIn, 2);
  EXPECT_EQ(s.NumMemoryOut, 2);
  // Only indices 2 and 3 of the input array are set to 1.
  for (int i = 0; i < kMaxBinarIn; ++i) EXPECT_EQ(s.BinarInXor[i], (i == 2 || i == 3) ? 1 : 0) << i;
  for (int i = 0; i < kMaxBinarOut; ++i) EXPECT_EQ(s.BinarOutXor[i], 0) << i;
  EXPECT_EQ(s.DefAnalogInAddr, 0x200);
  EXPECT_EQ(s.MemoryInDefs[0].Addr, 0x300);
  EXPECT_EQ(s.MemoryInDefs[0].ValueType, 2);
  EXPECT_EQ(s.MemoryInDefs[1].Addr, 0x302);
  EXPECT_EQ(s.MemoryInDefs[1].ValueType, 3);
  EXPECT_EQ(s.MemoryInBlockRead, 0);
  EXPECT_EQ(s.MemoryOutDefs[1].Addr, 0x402);
  EXPECT_EQ(s.MemoryOutDefs[1].ValueType, 1);
  EXPECT_EQ(s.Counters[0].Kind, 1);
  EXPECT_EQ(s.Counters[0].Multiplier, Real48FromDouble(0.1));
  EXPECT_EQ(s.Counters[1].Kind, 4);
  EXPECT_EQ(s.Counters[1].InitialValue, Real48FromDouble(1250.5));
  EXPECT_EQ(s.Counters[2].Kind, 6);
  EXPECT_EQ(s.Counters[2].Multiplier, Real48FromDouble(0.25));
  EXPECT_EQ(s.Counters[3].Kind, 8);
  EXPECT_EQ(s.AnalogLimits[0].High, Real48FromDouble(10.0));
  EXPECT_EQ(s.AnalogLimits[1].Low, Real48FromDouble(-20));
  EXPECT_EQ(s.AnalogLimits[1].High, Real48FromDouble(80));
  EXPECT_EQ(s.AnalogLimits[1].Offset, Real48FromDouble(-5));
  EXPECT_EQ(s.AnalogLimits[2].High, Real48FromDouble(155.08));
  EXPECT_TRUE(s.Phone.empty());
  EXPECT_EQ(s.TarvikVarList, nullptr);
  EXPECT_EQ(s.MemoryBlockList, nullptr);
  // The standard layout puts the groups end to end, each as wide as its clamp limit: 1 + 96 = 97,
  // 97 + 96 = 193, 193 + 64 = 257, 257 + 48 = 305, 305 + 100 = 405, and 405 + 45 = 450, where the
  // status channels start.
  EXPECT_EQ(s.ChannelBI, 1);
  EXPECT_EQ(s.ChannelBO, 97);
  EXPECT_EQ(s.ChannelAI, 193);
  EXPECT_EQ(s.ChannelCT, 257);
  EXPECT_EQ(s.ChannelMO, 305);
  EXPECT_EQ(s.ChannelMI, 405);
  EXPECT_EQ(s.StatusChannels[kErrorNoAnswer], 450);
  EXPECT_EQ(s.StatusChannels[kErrCount], 454);
  EXPECT_EQ(s.StatusChannels[kVideo], 456);
  EXPECT_EQ(s.StatusChannels[kOutReadAImeldor], 460);
  EXPECT_EQ(s.StatusChannels[kOutWriteAllBoMo], 480);
  EXPECT_EQ(s.ChannelMsgCounter, 481);
}

TEST(ConfigExample, StationWithOwnChannelsVariablesAndBlock) {
  Driver drv;
  ASSERT_TRUE(drv.LoadFile(Example())) << drv.Error();
  // Station 2 gives each group's first channel itself, and status channels it does not name stay
  // 0.
  const StationRecord& s = drv.station(2);
  EXPECT_EQ(s.Address, 2);
  EXPECT_EQ(s.Name.view(), "VDJ Kopec");
  EXPECT_EQ(s.BinarOutXor[1], 1);
  EXPECT_EQ(s.DefAnalogInAddr, 0x280);
  EXPECT_EQ(s.MemoryInBlockRead, 1);
  EXPECT_EQ(s.MemoryInDefs[1].Addr, 0x503);
  EXPECT_EQ(s.MemoryInDefs[2].Addr, 0x506);
  EXPECT_EQ(s.MemoryInDefs[2].ValueType, 3);
  EXPECT_EQ(s.Counters[1].Kind, 3);
  EXPECT_EQ(s.ChannelBI, 2001);
  EXPECT_EQ(s.ChannelBO, 2101);
  EXPECT_EQ(s.ChannelAI, 2201);
  EXPECT_EQ(s.ChannelCT, 2301);
  EXPECT_EQ(s.ChannelMI, 2401);
  EXPECT_EQ(s.ChannelMO, 2451);
  EXPECT_EQ(s.StatusChannels[kErrorNoAnswer], 2500);
  EXPECT_EQ(s.StatusChannels[kInLastComErr], 2511);
  EXPECT_EQ(s.StatusChannels[kOutWriteBO], 2521);
  EXPECT_EQ(s.StatusChannels[kOutReadAI], 2522);
  EXPECT_EQ(s.StatusChannels[kOutReadCT], 2523);
  EXPECT_EQ(s.StatusChannels[kOutReadKI], 2524);
  EXPECT_EQ(s.StatusChannels[kOutReadAImeldor], 0);
  EXPECT_EQ(s.StatusChannels[kVideo], 0);
  EXPECT_EQ(s.ChannelMsgCounter, 2550);
  EXPECT_EQ(s.ChannelName, 2551);
  EXPECT_EQ(s.ChannelCallCode, 2552);

  struct Var {
    uint16_t channel;
    uint8_t direction, a1, a2, a3, type;
  } expected[] = {{2600, 1, 1, 0, 16, 6}, {2601, 2, 1, 0, 20, 2}, {2602, 3, 1, 2, 0, 7}};
  const TarvikVarNode* node = s.TarvikVarList;
  for (const Var& v : expected) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Var.Channel, v.channel);
    EXPECT_EQ(node->Var.Direction, v.direction);
    EXPECT_EQ(node->Var.Addr1, v.a1);
    EXPECT_EQ(node->Var.Addr2, v.a2);
    EXPECT_EQ(node->Var.Addr3, v.a3);
    EXPECT_EQ(node->Var.VarType, v.type);
    // Each new variable starts with Value 0 and a Text of 33 spaces.
    EXPECT_EQ(node->Var.Value, 0.0f);
    EXPECT_EQ(node->Var.Text.view(), std::string(33, ' '));
    node = node->Next;
  }
  // The list ends after exactly three nodes.
  EXPECT_EQ(node, nullptr);

  const MemoryBlockNode* block = s.MemoryBlockList;
  ASSERT_NE(block, nullptr);
  // The station has a single block.
  EXPECT_EQ(block->Next, nullptr);
  EXPECT_EQ(block->Block.Addr, 0x700);
  EXPECT_EQ(block->Block.Channel, 2700);
  EXPECT_EQ(block->Block.ChannelRead, 2699);
  EXPECT_EQ(block->Block.ByteCount, 5);
  // The block's two items have their type and direction bytes stored as short strings, with a
  // ByteCount of 5. The value slots, checked at 0 and 254, start as four zero bytes.
  EXPECT_EQ(block->Block.ItemTypes.view(), std::string("\x02\x06"));
  EXPECT_EQ(block->Block.ItemDirections.view(), std::string("\x01\x02"));
  EXPECT_EQ(block->Block.ItemValues[0].view(), std::string(4, '\0'));
  EXPECT_EQ(block->Block.ItemValues[254].view(), std::string(4, '\0'));
}

TEST(ConfigExample, DialUpStationInSlot3) {
  Driver drv;
  ASSERT_TRUE(drv.LoadFile(Example())) << drv.Error();
  const StationRecord& s = drv.station(3);
  EXPECT_EQ(s.Address, 3);
  EXPECT_EQ(s.Name.view(), "\xC8OV Doln\xED");
  EXPECT_EQ(s.Phone.view(), "0412345678");
  EXPECT_EQ(s.PhoneDialFlag, 1);
  EXPECT_EQ(s.Counters[0].Kind, 1);
  EXPECT_EQ(s.MemoryInDefs[0].ValueType, 1);
  // Station 3 uses station 1's layout shifted by 1000: 1001, 1097, 1193, 1257, 1305, 1405, with
  // status channels from 1453.
  EXPECT_EQ(s.ChannelBI, 1001);
  EXPECT_EQ(s.ChannelBO, 1097);
  EXPECT_EQ(s.ChannelAI, 1193);
  EXPECT_EQ(s.ChannelCT, 1257);
  EXPECT_EQ(s.ChannelMO, 1305);
  EXPECT_EQ(s.ChannelMI, 1405);
  EXPECT_EQ(s.StatusChannels[kSleepTime], 1453);
  EXPECT_EQ(s.StatusChannels[kVideo], 1456);
  // The modem channel is as far past 1460, the kOutReadAImeldor channel, as the two enum values
  // are apart.
  EXPECT_EQ(s.StatusChannels[kOutConnectModem], 1460 + (kOutConnectModem - kOutReadAImeldor));
  EXPECT_EQ(s.ChannelMsgCounter, 1481);
  // This station does not set ChannelName.
  EXPECT_EQ(s.ChannelName, 0);
  EXPECT_EQ(s.ChannelCallCode, 1490);  // set after ORIGINAL_CHANNELS
  // Slots beyond the list keep their defaults.
  EXPECT_EQ(drv.station(4).Name.view(), "NAME_4");
}

}  // namespace
}  // namespace tkdrv
