// The parameter-file reader over arbitrary bytes: the input is written to a
// file, LoadParameterFile reads it into a driver instance with 100 station
// records, and everything is freed again. Besides the sanitizers, the load
// must leave the records in a state the rest of the driver can rely on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/allocation.h"
#include "config/parameter_file.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "fuzz_support.h"
#include "host/data_block.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "ui/event_list.h"

namespace {

namespace fs = std::filesystem;
using namespace tkdrv;

// A private directory for the file and for the log that $DIAGS switches on;
// it is also the host directory, so "C:\..." paths land in it.
const fs::path& WorkDir() {
  static const fs::path dir = [] {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() / ("tkdrv-fuzz-par-" + std::to_string(rd()));
    fs::create_directories(p);
    platform::SetHostDirectory((p.string() + "/").c_str());
    return p;
  }();
  return dir;
}

// LOG_FILE names a file anywhere; the fuzzer must not write outside its
// directory, so the keyword is spelled out of recognition (case-insensitively).
void DisarmLogFile(std::string& text) {
  static constexpr std::string_view kKeyword = "LOG_FILE";
  for (std::size_t i = 0; i + kKeyword.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < kKeyword.size() && match; ++j) {
      char c = text[i + j];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      match = c == kKeyword[j];
    }
    if (match) text[i + kKeyword.size() - 1] = 'X';
  }
}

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
  const fs::path& dir = WorkDir();
  std::string text(reinterpret_cast<const char*>(bytes), size);
  DisarmLogFile(text);
  const fs::path file = dir / "fuzz.par";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  const int64_t allocatedBefore = AllocatedBytes();
  {
    fuzz::FuzzDriver driver(true);
    EventListControl events;
    driver.instance().EventList = &events;
    DataBlock& d = driver.data();
    d.ParamFileName = file.string();
    const bool ok = LoadParameterFile(driver.instance());

    // The error text is what Init hands to the host: terminated, at most 80 characters.
    const std::size_t errorLength = strnlen(d.ErrorText, sizeof d.ErrorText);
    FUZZ_CHECK(errorLength < sizeof d.ErrorText);
    FUZZ_CHECK(errorLength <= 80);
    FUZZ_CHECK(d.StationCount <= kMaxStations);
    if (ok) FUZZ_CHECK(d.StationCount >= 1);
    FUZZ_CHECK(strnlen(d.PortDriver, sizeof d.PortDriver) < sizeof d.PortDriver);
    for (const StationRecord* st : d.Stations) CheckStation(*st);
    if (ok) ResetStationImages(d);
  }
  // Every node the load made hangs from a station and was freed with it.
  FUZZ_CHECK(AllocatedBytes() == allocatedBefore);
  std::error_code ec;
  fs::remove(dir / "TKDDIR_TKDDIR.LOG", ec);
  return 0;
}
