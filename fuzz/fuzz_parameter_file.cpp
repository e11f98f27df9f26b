// The parameter-file reader over arbitrary bytes: ReadParameterFile reads the
// input, as the text of a parameter file, into a driver instance with 100
// station records, and everything is freed again. Besides the sanitizers,
// the load must leave the records in a state the rest of the driver can rely on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/allocation.h"
#include "config/parameter_file.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "fuzz_support.h"
#include "host/data_block.h"

namespace {

using namespace tkdrv;

// Diagnostic and event lines of the load: checked, then dropped. The log
// itself is never written ($DIAGS only switches it on in the data block), so
// the target touches no file.
class CheckingSink final : public ConfigSink {
 public:
  void Diagnostic(std::string_view tag, std::string_view) override { FUZZ_CHECK(!tag.empty()); }
  void EventLine(std::string_view text) override { FUZZ_CHECK(text.size() <= 4096); }
};

// One driver instance serves every input: before each load the settings go
// back to what FuzzDriver set up, and the station slots that the last load
// could have written (those it read plus the one it failed in) are made anew
// as the loader finds them at Init. Setting up 100 records per input cost
// most of the time.
struct Fixture {
  fuzz::FuzzDriver driver{true};
  DriverConfig settings = static_cast<DriverConfig&>(driver.data());
  int dirtySlots = 0;

  DataBlock& Reset() {
    DataBlock& d = driver.data();
    static_cast<DriverConfig&>(d) = settings;
    d.LogEnabled = 0;
    d.LogFileName.clear();
    d.DefaultLogFileName.clear();
    d.StationCount = 0;
    return d;
  }
  // Frees what the load hung from the stations and renews the written slots.
  void RenewStations() {
    DataBlock& d = driver.data();
    const int n = std::min<int>(kMaxStations, d.StationCount + 1);
    for (int s = 0; s < n; ++s) {
      StationRecord* st = d.Stations[s];
      FreeTarvikVarList(st->TarvikVarList);
      FreeMemoryBlockList(st->MemoryBlockList);
      FreeBytes(st->HistoryBuffer, kHistoryImageBytes);
      st->~StationRecord();
      new (st) StationRecord();
      SetStationDefaults(*st, s + 1);
    }
  }
};

void CheckStation(const StationRecord& st) {
  FUZZ_CHECK(st.NumBinarIn <= kMaxBinarIn);
  FUZZ_CHECK(st.NumBinarOut <= kMaxBinarOut);
  FUZZ_CHECK(st.NumAnalogIn <= kMaxAnalogIn);
  FUZZ_CHECK(st.NumCounterIn <= kMaxCounterIn);
  FUZZ_CHECK(st.NumMemoryIn <= kMaxMemoryIn);
  FUZZ_CHECK(st.NumMemoryOut <= kMaxMemoryOut);
  for (const MemItem& m : st.MemoryInDefs) FUZZ_CHECK(m.ValueType >= 1 && m.ValueType <= 3);
  for (const MemItem& m : st.MemoryOutDefs) FUZZ_CHECK(m.ValueType >= 1 && m.ValueType <= 3);
  for (const CounterItem& c : st.Counters) FUZZ_CHECK(c.Kind >= 1 && c.Kind <= 8);
  for (const TarvikVarNode* n = st.TarvikVarList; n; n = n->Next) {
    FUZZ_CHECK(n->Var.Direction >= 1 && n->Var.Direction <= 3);
    FUZZ_CHECK(n->Var.VarType >= 1 && n->Var.VarType <= 7);
  }
  for (const MemoryBlockNode* n = st.MemoryBlockList; n; n = n->Next) {
    const MemoryBlock& b = n->Block;
    FUZZ_CHECK(b.ItemTypes.size() == b.ItemDirections.size());
    FUZZ_CHECK(b.ItemTypes.size() > 0);
    for (std::size_t i = 0; i < b.ItemTypes.size(); ++i) {
      FUZZ_CHECK(b.ItemTypes.byte(i) >= 1 && b.ItemTypes.byte(i) <= 6);
      FUZZ_CHECK(b.ItemDirections.byte(i) >= 1 && b.ItemDirections.byte(i) <= 3);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  static Fixture fixture;
  DataBlock& d = fixture.Reset();
  CheckingSink sink;
  const int64_t allocatedBefore = AllocatedBytes();
  const bool ok =
      ReadParameterFile(std::string(reinterpret_cast<const char*>(bytes), size), d, sink).ok();

  // The error text is what Init hands to the host: terminated, at most 80 characters.
  const std::size_t errorLength = strnlen(d.ErrorText, sizeof d.ErrorText);
  FUZZ_CHECK(errorLength < sizeof d.ErrorText);
  FUZZ_CHECK(errorLength <= 80);
  FUZZ_CHECK(d.StationCount <= kMaxStations);
  if (ok) FUZZ_CHECK(d.StationCount >= 1);
  FUZZ_CHECK(strnlen(d.PortDriver, sizeof d.PortDriver) < sizeof d.PortDriver);
  const int read = std::min<int>(kMaxStations, d.StationCount + 1);
  for (int s = 0; s < read; ++s) CheckStation(*d.Stations[s]);
  // Slots past the one the load failed in are not written.
  for (int s = read; s < kMaxStations; ++s)
    FUZZ_CHECK(!d.Stations[s]->TarvikVarList && !d.Stations[s]->MemoryBlockList);
  if (ok) ResetStationImages(d);
  fixture.RenewStations();
  // Every node the load made hangs from a station and was freed with it.
  FUZZ_CHECK(AllocatedBytes() == allocatedBefore);
  return 0;
}
