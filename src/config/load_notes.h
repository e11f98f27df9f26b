// What a load of the parameter file can tell besides its verdict: the text it
// read, where the reader stood when it stopped, where each station's header
// and keywords stand, and the counts the station loader cut. The loaders fill
// it only when ParserContext::Notes points at one (a parameter-file check);
// Init loads without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tkdrv {

struct LoadNotes {
  // A keyword of a station section and where its item starts in Text.
  struct Keyword {
    std::string_view Name;
    std::size_t Offset = 0;
  };
  struct Station {
    std::size_t Header = 0;         // offset of the [STATION] header
    std::vector<Keyword> Keywords;  // in file order, repeated keywords (QQ) each time
  };
  // A count the loader did not take as written.
  struct CountCut {
    int Slot = 0;
    std::string_view Keyword;
    std::size_t Offset = 0;  // of the value
    int64_t Written = 0;     // the number as written
    uint32_t Kept = 0;       // the count the driver uses
  };

  std::string Text;  // the file's bytes, once read
  bool TextRead = false;
  std::size_t StopOffset = 0;     // where the reader stood when the load ended
  int Slot = 0;                   // the station section being read (1..100)
  std::vector<Station> Stations;  // slot n at [n - 1]
  std::vector<CountCut> Cuts;

  Station* Current() {
    if (Slot < 1 || static_cast<std::size_t>(Slot) > Stations.size()) return nullptr;
    return &Stations[static_cast<std::size_t>(Slot) - 1];
  }
};

}  // namespace tkdrv
