// LoadParameterFile: the [COM] and [GLOBAL] sections, then the station list.
#include <array>
#include <cstring>
#include <exception>
#include <string>

#include "base/win1250.h"
#include "config/config_data.h"
#include "config/load_notes.h"
#include "config/loaders.h"
#include "config/parameter_file.h"
#include "config/reader.h"
#include "core/result.h"
#include "platform/platform.h"
#include "platform/safe_files.h"

namespace tkdrv {

namespace {

// Entry 0 is the header, 1..9 the keywords in ComKeyword order and 10 is END, so the index
// FindKeyword returns picks the case in LoadComAction. CheckSectionEnd demands all of 1..9, so
// every [COM] keyword is required.
constexpr std::array<std::string_view, 11> kComTable = {"[COM]",       "IRQ",    "BASE", "BAUD",
                                                        "BITS",        "PARITY", "STOP", "OPTIONS",
                                                        "BUFFER_SIZE", "DRIVER", "END"};
enum ComKeyword : int {
  kComIrq = 1,
  kComBase,
  kComBaud,
  kComBits,
  kComParity,
  kComStop,
  kComOptions,
  kComBufferSize,
  kComDriver,
  kComEnd
};

// Header at 0, 18 keywords, END at 19; the order must match GlobalKeyword, as a keyword's position
// is its only link to its case.
constexpr std::array<std::string_view, 20> kGlobalTable = {"[GLOBAL]",
                                                           "PREFIX",
                                                           "SUFFIX",
                                                           "PRESUFFIX",
                                                           "ADDRESS",
                                                           "ANSWER_TIME",
                                                           "SILENCE_WAIT",
                                                           "RTS_TIME_ON",
                                                           "RTS_TIME_OFF",
                                                           "DEF_ANALOG_IN_ADDR",
                                                           "NUM_MELDOR_ERROR",
                                                           "SLEEP_TIME",
                                                           "SLEEP_COUNT",
                                                           "IDLE_TIME",
                                                           "STOP_SELF_READING",
                                                           "CUC_PATH",
                                                           "STAY_IN_QUEUE_ON_TIMEOUT",
                                                           "LOG_FILE",
                                                           "BEEP",
                                                           "END"};
enum GlobalKeyword : int {
  kGlPrefix = 1,
  kGlSuffix,
  kGlPreSuffix,
  kGlAddress,
  kGlAnswerTime,
  kGlSilenceWait,
  kGlRtsTimeOn,
  kGlRtsTimeOff,
  kGlDefAnalogInAddr,
  kGlNumMeldorError,  // first optional keyword
  kGlSleepTime,
  kGlSleepCount,
  kGlIdleTime,
  kGlStopSelfReading,
  kGlCucPath,
  kGlStayInQueue,
  kGlLogFile,
  kGlBeep,
  kGlEnd
};

// After a section body: the missing-END or missing-keyword text. False when
// the section failed.
bool CheckSectionEnd(ParserContext& ctx, KeywordTable table) {
  // n is the END index. A missing END is reported first; otherwise the first unseen keyword in
  // table order is named, e.g. one of IRQ through DRIVER for [COM], even when several are absent.
  const int n = static_cast<int>(table.size()) - 1;
  if (!ctx.EndFound) {
    SetErrorText(ctx.Data, std::string("Chybí END na konci skupiny "_cp).append(table[0]));
    return false;
  }
  for (int k = 1; k < n; ++k) {
    if (!ctx.Seen[k]) {
      std::string text("Chybná definice proměnné "_cp);
      text.append(table[k]).append(" / ").append(table[0]);
      SetErrorText(ctx.Data, text);
      return false;
    }
  }
  return true;
}

// CurrentItem holds the value after keyword k; each case sets Seen[k] only when the value parses,
// so one bad value fails the whole section.
void LoadComAction(ParserContext& ctx, int k) {
  ConfigData& d = ctx.Data;
  switch (k) {
    case kComIrq:
      LoadWord(ctx, k, d.Irq);
      break;
    case kComBase:
      LoadWord(ctx, k, d.BaseAddress);
      break;
    case kComBaud:
      LoadWord(ctx, k, d.BaudRate);
      break;
    case kComBits:
      LoadWord(ctx, k, d.DataBits);
      break;
    case kComParity: {
      static constexpr std::string_view kWords[] = {"NONE", "EVEN", "ODD", "MARK", "SPACE"};
      // Seen is cleared first, so a repeated PARITY with an unknown word undoes an earlier good
      // one. The index 0..4 matches the letters NEOMS printed by LoadCom: odd gives Parity 2,
      // shown as O.
      ctx.Seen[k] = false;
      for (uint16_t p = 0; p < 5; ++p) {
        if (SameItem(ctx.Item(), kWords[p])) {
          d.Parity = p;
          ctx.Seen[k] = true;
        }
      }
      break;
    }
    case kComStop: {
      // A local copy holding the old value is written back, so a bad STOP value leaves StopBits
      // unchanged.
      uint16_t stop = d.StopBits;
      LoadWord(ctx, k, stop);
      d.StopBits = stop;
      break;
    }
    case kComOptions: {
      uint16_t options = d.Options;
      LoadWord(ctx, k, options);
      d.Options = options;
      ctx.Log("OPTIONS", std::to_string(options));
      break;
    }
    case kComBufferSize:
      LoadWord(ctx, k, d.BufferSize);
      break;
    case kComDriver: {
      // DRIVER takes two items: a name, where SYSTEM means none, then after NextItem the port
      // number. The name comes from CurrentItem, so it is upper case and at most 80 characters;
      // Seen[k] depends only on the port.
      const std::string_view name = SameItem(ctx.Item(), "SYSTEM") ? "" : ctx.Item();
      std::memcpy(d.PortDriver, name.data(), name.size());
      d.PortDriver[name.size()] = '\0';
      NextItem(ctx);
      LoadWord(ctx, k, d.ComPort);
      break;
    }
    default:
      break;
  }
}

void LoadGlobalAction(ParserContext& ctx, int k) {
  ConfigData& d = ctx.Data;
  switch (k) {
    case kGlPrefix:
      LoadString(ctx, k, d.Prefix);
      break;
    case kGlSuffix:
      LoadString(ctx, k, d.Suffix);
      break;
    case kGlPreSuffix:
      LoadString(ctx, k, d.PreSuffix);
      break;
    case kGlAddress:
      // A bad ADDRESS zeroes CentralAddress, since LoadByte clears on failure, whereas a bad word
      // value leaves its field as it was.
      LoadByte(ctx, k, d.CentralAddress);
      break;
    case kGlAnswerTime:
      LoadReal(ctx, k, d.AnswerTime);
      break;
    case kGlSilenceWait:
      LoadWord(ctx, k, d.SilenceWait);
      break;
    case kGlRtsTimeOn:
      LoadWord(ctx, k, d.RtsTimeOn);
      break;
    case kGlRtsTimeOff:
      LoadWord(ctx, k, d.RtsTimeOff);
      break;
    case kGlDefAnalogInAddr:
      LoadWord(ctx, k, d.GlobalDefAnalogInAddr);
      break;
    case kGlNumMeldorError:
      LoadByte(ctx, k, d.ErrCountLimit);
      break;
    case kGlSleepTime:
      LoadReal(ctx, k, d.SleepPeriod);
      break;
    case kGlSleepCount:
      LoadWord(ctx, k, d.SleepCount);
      break;
    case kGlIdleTime:
      LoadWordToLong(ctx, k, d.IdleTime);
      break;
    case kGlStopSelfReading: {
      uint8_t stop = 0;
      // Inverted: ON gives RingRun 0 and OFF gives 1; any other value leaves RingRun untouched.
      if (LoadSwitch(ctx, k, stop)) d.RingRun = static_cast<uint8_t>(1 - stop);
      break;
    }
    case kGlCucPath: {
      LoadString(ctx, k, d.CucPath);
      // Exactly one separator at the end: drop the ones written, add one.
      while (d.CucPath.size() > 1 &&
             (d.CucPath[d.CucPath.size() - 1] == '\\' || d.CucPath[d.CucPath.size() - 1] == '/'))
        d.CucPath.truncate(d.CucPath.size() - 1);
      if (d.CucPath.empty() || !platform::DirectoryExists(d.CucPath.view())) d.CucPath = "C:";
      d.CucPath += '\\';
      break;
    }
    case kGlStayInQueue:
      LoadSwitch(ctx, k, d.StayInQueueOnTimeout);
      break;
    case kGlLogFile:
      LoadString(ctx, k, d.LogFileName);
      break;
    case kGlBeep:
      LoadSwitch(ctx, k, d.BeepEnabled);
      break;
    default:
      break;
  }
}

// SetGroupPos skips everything before [COM]. Each pass reads one item: a keyword reads one more as
// its value, END stops, and any other item is passed over alone, so an unknown keyword's value is
// then tried as a keyword.
bool LoadCom(ParserContext& ctx) {
  ConfigData& d = ctx.Data;
  ctx.Log("Load", "COM");
  SetGroupPos(ctx, kComTable[0]);
  if (ctx.StopLoading) return false;
  const int n = static_cast<int>(kComTable.size()) - 1;
  ctx.EndFound = false;
  do {
    NextItem(ctx);
    const int k = FindKeyword(ctx, kComTable);
    if (k < n) {
      NextItem(ctx);
      LoadComAction(ctx, k);
    } else if (k == n) {
      ctx.EndFound = true;
    }
  } while (!ctx.EndFound && !ctx.Eof());
  // Port 1, 9600 baud, 8 bits, parity 0 and 1 stop bit give COM1, 9600 8 N 1; a Parity above 4
  // prints N.
  if (!CheckSectionEnd(ctx, kComTable)) return false;
  static constexpr char kParityLetters[] = "NEOMS";
  std::string line = "COM" + std::to_string(d.ComPort) + ", " + std::to_string(d.BaudRate) + " " +
                     std::to_string(d.DataBits) + " " +
                     kParityLetters[d.Parity < 5 ? d.Parity : 0] + " " + std::to_string(d.StopBits);
  ctx.Sink.EventLine(line);
  return true;
}

// Same loop as LoadCom; only keywords 1..9 are required.
bool LoadGlobal(ParserContext& ctx) {
  ctx.Log("Load", "GLOBAL");
  SetGroupPos(ctx, kGlobalTable[0]);
  if (ctx.StopLoading) return false;
  const int n = static_cast<int>(kGlobalTable.size()) - 1;
  ctx.EndFound = false;
  do {
    // Optional keywords count as loaded: a bad value only keeps the default.
    for (int k = kGlNumMeldorError; k < kGlEnd; ++k) ctx.Seen[k] = true;
    NextItem(ctx);
    const int k = FindKeyword(ctx, kGlobalTable);
    // Unrecognized items, index n + 1, are not logged.
    if (k <= n) ctx.Log("found", std::to_string(k));
    if (k < n) {
      NextItem(ctx);
      LoadGlobalAction(ctx, k);
    } else if (k == n) {
      ctx.EndFound = true;
    }
  } while (!ctx.EndFound && !ctx.Eof());
  for (int k = kGlNumMeldorError; k < kGlEnd; ++k) ctx.Seen[k] = true;
  if (!CheckSectionEnd(ctx, kGlobalTable)) return false;
  ctx.Sink.EventLine("GLOBAL info OK.");
  return true;
}

// A parameter file is some kilobytes; anything near this size is not one.
constexpr std::size_t kMaxParameterFileBytes = 16u << 20;

// The whole file, or false when it cannot be opened or read. Something other
// than a regular file (a FIFO would hold Init for ever) or a file of more
// than kMaxParameterFileBytes is not read; the sink is told which it was.
bool ReadWholeFile(std::string_view fileName, std::string& text, ConfigSink& sink) {
  // Only a refused file gets its own diagnostic; missing or failed reads return false quietly and
  // the caller sets the cannot-open text.
  switch (platform::ReadWholeRegularFile(fileName, text, kMaxParameterFileBytes)) {
    case platform::FileResult::kDone:
      return true;
    case platform::FileResult::kRefused:
      sink.Diagnostic("LoadParameterFile", "not a regular file, or larger than 16 MB");
      return false;
    case platform::FileResult::kMissing:
    case platform::FileResult::kFailed:
      break;
  }
  return false;
}

// One forward pass in the order COM, GLOBAL, stations; as SetGroupPos only searches forward, a
// [GLOBAL] placed before [COM] is skipped and the GLOBAL search fails. LoadStations reports only
// through StopLoading.
Result ReadSections(ParserContext& ctx) {
  const auto failed = [&ctx] { return Result::Fail(std::string_view(ctx.Data.ErrorText)); };
  if (!LoadCom(ctx)) return failed();
  if (!LoadGlobal(ctx)) return failed();
  LoadStations(ctx);
  ctx.Log("LoadParameterFile", "LoadStations END");
  if (ctx.StopLoading) return failed();
  ctx.Log("LoadParameterFile", "TRUE");
  return Result::Ok();
}

// Out of memory while reading: the load fails like an unreadable file.
Result CannotRead(ConfigData& data) {
  SetErrorText(
      data, std::string("Nelze otevřít parametrický soubor "_cp).append(data.ParamFileName.view()));
  return Result::Fail(std::string_view(data.ErrorText));
}

}  // namespace

// Notes copy the text before it moves into the context. StopOffset is where the last token
// started, or the text length at end of file; an exception while parsing gives the cannot-open
// result.
Result ReadParameterFile(std::string text, ConfigData& data, ConfigSink& sink, LoadNotes* notes) {
  try {
    if (notes != nullptr) {
      notes->Text = text;
      notes->TextRead = true;
    }
    ParserContext ctx(data, std::move(text), sink);
    ctx.Notes = notes;
    Result result = ReadSections(ctx);
    if (notes != nullptr) notes->StopOffset = ctx.ItemStart;
    return result;
  } catch (const std::exception&) {
    return CannotRead(data);
  }
}

// An unreadable or refused file gets the cannot-open ErrorText and a FALSE diagnostic; otherwise
// the text is parsed.
Result LoadParameterFile(ConfigData& data, ConfigSink& sink, LoadNotes* notes) {
  try {
    sink.Diagnostic("LoadParameterFile", data.ParamFileName.view());
    std::string text;
    if (!ReadWholeFile(data.ParamFileName.view(), text, sink)) {
      const Result failed = CannotRead(data);
      sink.Diagnostic("LoadParameterFile", "FALSE");
      return failed;
    }
    return ReadParameterFile(std::move(text), data, sink, notes);
  } catch (const std::exception&) {
    return CannotRead(data);
  }
}

}  // namespace tkdrv
