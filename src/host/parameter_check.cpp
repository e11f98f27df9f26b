#include "host/parameter_check.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "config/load_notes.h"
#include "config/parameter_file.h"
#include "config/reader.h"
#include "config/station_keywords.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "host/channel_info.h"
#include "host/data_block.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "ui/log.h"

namespace tkdrv {

namespace {

constexpr std::size_t kStoredIssues = sizeof(TkCheckReport::issues) / sizeof(TkCheckIssue);

class Issues {
 public:
  Issues(TkCheckReport& report, const LoadNotes& notes) : report_(report), notes_(notes) {}

  // Adds an issue placed at the text offset (none when the text was not read).
  void Add(uint32_t code, std::size_t offset, bool placed, uint32_t station, uint32_t value,
           uint32_t limit, uint32_t other, std::string_view keyword) {
    const uint32_t n = report_.issueCount++;
    if (n >= kStoredIssues) return;
    TkCheckIssue& issue = report_.issues[n];
    issue.code = code;
    if (placed && notes_.TextRead) {
      const TextPosition at = LineAndColumn(notes_.Text, offset);
      issue.line = at.Line;
      issue.column = at.Column;
    }
    issue.station = station;
    issue.value = value;
    issue.limit = limit;
    issue.other = other;
    const std::size_t length =
        keyword.size() < sizeof issue.keyword - 1 ? keyword.size() : sizeof issue.keyword - 1;
    std::memcpy(issue.keyword, keyword.data(), length);
    issue.keyword[length] = '\0';
  }

 private:
  TkCheckReport& report_;
  const LoadNotes& notes_;
};

// The length of a well-formed UTF-8 sequence of two to four bytes at text[i]
// (no overlong forms, no surrogates, nothing beyond U+10FFFF); 0 otherwise.
std::size_t Utf8Sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(i);
  std::size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const uint8_t b = byte(i + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// The file is UTF-8: it has multi-byte characters and every byte above 127
// belongs to one. The offset of the first one goes to first.
bool IsUtf8(std::string_view text, std::size_t& first) {
  bool found = false;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8Sequence(text, i);
    if (length == 0) return false;
    if (!found) first = i;
    found = true;
    i += length;
  }
  return found;
}

// Where a keyword of a station section stands: its last occurrence; nothing
// when the section does not have it.
bool KeywordOffset(const LoadNotes::Station& station, std::string_view name, std::size_t& offset) {
  bool found = false;
  for (const LoadNotes::Keyword& k : station.Keywords) {
    if (k.Name == name) {
      offset = k.Offset;
      found = true;
    }
  }
  return found;
}

// The n-th (0-based) occurrence of a keyword (QQ lines, memory blocks).
bool NthKeywordOffset(const LoadNotes::Station& station, std::string_view name, std::size_t n,
                      std::size_t& offset) {
  for (const LoadNotes::Keyword& k : station.Keywords) {
    if (k.Name != name) continue;
    if (n == 0) {
      offset = k.Offset;
      return true;
    }
    --n;
  }
  return false;
}

// The six channel ranges of a station.
struct Range {
  const char* Keyword;
  uint32_t First = 0;
  uint32_t Last = 0;  // inclusive; channel numbers end at 65535
  bool Empty = true;
};

void StationRanges(const StationRecord& s, Range (&ranges)[6]) {
  static constexpr const char* kKeywords[6] = {"CHANNEL_BI", "CHANNEL_BO", "CHANNEL_AI",
                                               "CHANNEL_CT", "CHANNEL_MI", "CHANNEL_MO"};
  const int counts[6] = {s.NumBinarIn,   s.NumBinarOut, s.NumAnalogIn,
                         s.NumCounterIn, s.NumMemoryIn, s.NumMemoryOut};
  const uint16_t firsts[6] = {s.ChannelBI, s.ChannelBO, s.ChannelAI,
                              s.ChannelCT, s.ChannelMI, s.ChannelMO};
  for (int k = 0; k < 6; ++k) {
    ranges[k].Keyword = kKeywords[k];
    ranges[k].Empty = counts[k] <= 0;
    ranges[k].First = firsts[k];
    const uint32_t last = static_cast<uint32_t>(firsts[k]) + static_cast<uint32_t>(counts[k]) - 1;
    ranges[k].Last = last > 65535 ? 65535 : last;
  }
}

// Where the range of a station was given: its CHANNEL_ keyword or
// ORIGINAL_CHANNELS, whichever came last; else the station's header.
std::size_t RangePlace(const LoadNotes::Station* notes, const Range& range,
                       std::string_view& keyword) {
  keyword = range.Keyword;
  if (notes == nullptr) return 0;
  std::size_t own = 0, original = 0;
  const bool hasOwn = KeywordOffset(*notes, range.Keyword, own);
  const bool hasOriginal = KeywordOffset(*notes, "ORIGINAL_CHANNELS", original);
  if (hasOriginal && (!hasOwn || original > own)) {
    keyword = "ORIGINAL_CHANNELS";
    return original;
  }
  return hasOwn ? own : notes->Header;
}

// A driver-wide number that a station channel cannot have to itself.
bool IsDriverNumber(uint32_t channel) {
  if (channel >= 486 && channel <= 499) return true;
  bool continues = false;
  const auto ch = static_cast<uint16_t>(channel);
  return DriverReadType(ch) != 0 || DriverWriteType(ch, continues) != 0;
}

// The first driver-wide number of first..last, or false.
bool FirstDriverNumber(uint32_t first, uint32_t last, uint32_t& channel) {
  for (uint32_t c = first; c <= last && c <= 65535; ++c) {
    if (IsDriverNumber(c)) {
      channel = c;
      return true;
    }
  }
  return false;
}

// Station channels on driver-wide numbers: one warning per keyword (per QQ
// line and per memory block), at its first such channel.
void CheckDriverNumbers(const DataBlock& d, const LoadNotes& notes, Issues& issues) {
  for (int slot = 1; slot <= d.StationCount && slot <= kMaxStations; ++slot) {
    const StationRecord* s = d.Stations[slot - 1];
    if (s == nullptr) continue;
    const LoadNotes::Station* places = static_cast<std::size_t>(slot) <= notes.Stations.size()
                                           ? &notes.Stations[slot - 1]
                                           : nullptr;
    const auto station = static_cast<uint32_t>(slot);
    auto placeOf = [&](std::string_view keyword) -> std::size_t {
      std::size_t offset = 0;
      if (places == nullptr) return 0;
      if (KeywordOffset(*places, keyword, offset)) return offset;
      if (KeywordOffset(*places, "ORIGINAL_CHANNELS", offset)) return offset;
      return places->Header;
    };
    auto report = [&](uint32_t first, uint32_t last, std::string_view keyword, std::size_t offset) {
      uint32_t channel = 0;
      if (FirstDriverNumber(first, last, channel))
        issues.Add(TK_CHECK_HIDES_DRIVER_CHANNEL, offset, places != nullptr, station, channel, 0, 0,
                   keyword);
    };

    Range ranges[6];
    StationRanges(*s, ranges);
    for (const Range& r : ranges) {
      if (r.Empty) continue;
      std::string_view keyword;
      const std::size_t offset = RangePlace(places, r, keyword);
      report(r.First, r.Last, keyword, offset);
    }
    for (int c = 0; c < kStatusChannelCount; ++c) {
      const uint32_t first = s->StatusChannels[c];
      report(first, c == kVideo ? first + 3 : first, StatusChannelKeyword(c),
             placeOf(StatusChannelKeyword(c)));
    }
    report(s->ChannelMsgCounter, s->ChannelMsgCounter, "MsgCounter", placeOf("MsgCounter"));
    report(s->ChannelName, s->ChannelName, "name_channel", placeOf("name_channel"));
    report(s->ChannelCallCode, s->ChannelCallCode, "CallCode", placeOf("CallCode"));

    std::size_t n = 0;
    for (const MemoryBlockNode* node = s->MemoryBlockList; node != nullptr;
         node = node->Next, ++n) {
      const MemoryBlock& b = node->Block;
      std::size_t offset = places != nullptr ? places->Header : 0;
      if (places != nullptr) NthKeywordOffset(*places, "MEMORY_BLOCK", n, offset);
      uint32_t channel = 0;
      if (IsDriverNumber(b.ChannelRead)) {
        channel = b.ChannelRead;
      } else if (b.ItemTypes.size() == 0 ||
                 !FirstDriverNumber(b.Channel, b.Channel + b.ItemTypes.size() - 1, channel)) {
        continue;
      }
      issues.Add(TK_CHECK_HIDES_DRIVER_CHANNEL, offset, places != nullptr, station, channel, 0, 0,
                 "MEMORY_BLOCK");
    }
    n = 0;
    for (const TarvikVarNode* node = s->TarvikVarList; node != nullptr; node = node->Next, ++n) {
      std::size_t offset = places != nullptr ? places->Header : 0;
      if (places != nullptr) NthKeywordOffset(*places, "QQ", n, offset);
      report(node->Var.Channel, node->Var.Channel, "QQ", offset);
    }
  }
}

// Ranges of two stations sharing channels: one warning per range of the
// later station and earlier station, at the first shared channel.
void CheckOverlaps(const DataBlock& d, const LoadNotes& notes, Issues& issues) {
  const int count = d.StationCount < kMaxStations ? d.StationCount : kMaxStations;
  for (int later = 2; later <= count; ++later) {
    const StationRecord* s = d.Stations[later - 1];
    if (s == nullptr) continue;
    const LoadNotes::Station* places = static_cast<std::size_t>(later) <= notes.Stations.size()
                                           ? &notes.Stations[later - 1]
                                           : nullptr;
    Range mine[6];
    StationRanges(*s, mine);
    for (const Range& r : mine) {
      if (r.Empty) continue;
      for (int earlier = 1; earlier < later; ++earlier) {
        const StationRecord* e = d.Stations[earlier - 1];
        if (e == nullptr) continue;
        Range theirs[6];
        StationRanges(*e, theirs);
        bool shared = false;
        uint32_t first = 0;
        for (const Range& t : theirs) {
          if (t.Empty || t.Last < r.First || t.First > r.Last) continue;
          const uint32_t from = t.First > r.First ? t.First : r.First;
          if (!shared || from < first) first = from;
          shared = true;
        }
        if (!shared) continue;
        std::string_view keyword;
        const std::size_t offset = RangePlace(places, r, keyword);
        issues.Add(TK_CHECK_RANGE_OVERLAP, offset, places != nullptr, static_cast<uint32_t>(later),
                   first, 0, static_cast<uint32_t>(earlier), keyword);
      }
    }
  }
}

// A position for an error: the start of the last item the reader read; when
// it had read everything, the end of the text's last item (not a line below).
TextPosition ErrorPosition(const LoadNotes& notes) {
  std::size_t offset = notes.StopOffset;
  if (offset >= notes.Text.size()) {
    offset = notes.Text.size();
    while (offset > 0) {
      const char c = notes.Text[offset - 1];
      if (c != 9 && c != 10 && c != 13 && c != 32) break;
      --offset;
    }
  }
  return LineAndColumn(notes.Text, offset);
}

// A driver instance with a data block and stations but nothing else: no
// window, no serial port component, no thread.
struct ScratchInstance {
  DriverInstance* Instance = nullptr;
  ScratchInstance() {
    Instance = New<DriverInstance>();
    if (Instance == nullptr) return;
    Instance->Data = New<DataBlock>();
  }
  ~ScratchInstance() { DisposeDriver(Instance); }
  ScratchInstance(const ScratchInstance&) = delete;
  ScratchInstance& operator=(const ScratchInstance&) = delete;
};

}  // namespace

bool CheckParameterFile(std::string_view path, TkCheckReport& report) {
  std::memset(&report, 0, sizeof report);
  // The reader logs as it goes (and $DIAGS switches the log on): nothing of it
  // may reach a log file here.
  LogSilence silence;
  ScratchInstance scratch;
  if (scratch.Instance == nullptr || scratch.Instance->Data == nullptr) throw std::bad_alloc();
  DriverInstance& instance = *scratch.Instance;
  DataBlock& d = *instance.Data;
  InitProms(instance);
  // Init takes at most 255 characters of the name.
  d.ParamFileName = path.substr(0, 255);

  // The reader's event lines have no window to go to here.
  LoadNotes notes;
  NullConfigSink sink;
  const bool ok = LoadParameterFile(d, sink, &notes).ok();
  report.ok = ok ? 1 : 0;
  if (!ok) {
    // Init's text: the first 80 characters of the reason.
    d.ErrorText[kMaxHostErrorText] = '\0';
    CopyErrorToHost(d.ErrorText, report.error);
    if (notes.TextRead) {
      const TextPosition at = ErrorPosition(notes);
      report.errorLine = at.Line;
      report.errorColumn = at.Column;
    }
  }

  Issues issues(report, notes);
  std::size_t first = 0;
  if (notes.TextRead && IsUtf8(notes.Text, first))
    issues.Add(TK_CHECK_NOT_CP1250, first, true, 0, 0, 0, 0, "");
  for (const LoadNotes::CountCut& cut : notes.Cuts)
    issues.Add(TK_CHECK_COUNT_CUT, cut.Offset, true, static_cast<uint32_t>(cut.Slot),
               static_cast<uint32_t>(cut.Written), cut.Kept, 0, cut.Keyword);
  CheckOverlaps(d, notes, issues);
  CheckDriverNumbers(d, notes, issues);
  return ok;
}

}  // namespace tkdrv
