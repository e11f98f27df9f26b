// The station list: station defaults, the [STATION] sections and the image
// reset after a successful load.
#include <array>
#include <cstdio>
#include <string>

#include "base/win1250.h"
#include "config/config_data.h"
#include "config/load_notes.h"
#include "config/loaders.h"
#include "config/parameter_file.h"
#include "config/reader.h"
#include "config/station_keywords.h"

namespace tkdrv {

namespace {

// Reads the byte and caps it at limit. When notes are kept and the keyword is marked seen, the
// item is parsed again as an integer, and any difference from the stored byte is noted with the
// slot and the item's position. For example, NUM_BINAR_IN 120 is stored as 96 (kMaxBinarIn) and
// noted as 120 cut to 96.
void LoadClampedByte(ParserContext& ctx, int k, uint8_t& dest, uint8_t limit) {
  LoadByte(ctx, k, dest);
  if (dest > limit) dest = limit;
  // A check notes a count the station does not get as written.
  int64_t written = 0;
  if (ctx.Notes != nullptr && ctx.Seen[k] && ParseInteger(ctx.Item(), written) && written != dest) {
    ctx.Notes->Cuts.push_back({ctx.Notes->Slot, kStationKeywords[k], ctx.ItemStart, written, dest});
  }
}

// Maps keyword index k to the field it fills. The caller has already moved to the value item for
// every keyword that takes one. Status keywords fall to the default case and land at
// StatusChannels[k − kStFirstStatus]; for example, k 31 (Video) fills StatusChannels[5]. Index 0,
// the section header, loads nothing.
void LoadStationAction(ParserContext& ctx, StationRecord& st, int slot, int k) {
  ConfigData& d = ctx.Data;
  switch (k) {
    case kStAddress:
      LoadByte(ctx, k, st.Address);
      break;
    case kStRetranslation:
      LoadByte(ctx, k, st.Retranslation);
      break;
    case kStName:
      LoadString(ctx, k, st.Name, 80);
      break;
    case kStNumBinarIn:
      LoadClampedByte(ctx, k, st.NumBinarIn, kMaxBinarIn);
      break;
    case kStNumBinarOut:
      LoadClampedByte(ctx, k, st.NumBinarOut, kMaxBinarOut);
      break;
    case kStNumAnalogIn:
      LoadClampedByte(ctx, k, st.NumAnalogIn, kMaxAnalogIn);
      break;
    case kStNumCounterIn:
      LoadClampedByte(ctx, k, st.NumCounterIn, kMaxCounterIn);
      break;
    case kStNumMemoryIn:
      LoadClampedByte(ctx, k, st.NumMemoryIn, kMaxMemoryIn);
      break;
    case kStNumMemoryOut:
      LoadClampedByte(ctx, k, st.NumMemoryOut, kMaxMemoryOut);
      break;
    case kStBinarInXor:
      LoadBinarXOR(ctx, k, st.BinarInXor);
      break;
    case kStBinarOutXor:
      LoadBinarXOR(ctx, k, st.BinarOutXor);
      break;
    case kStDefAnalogInAddr:
      LoadWord(ctx, k, st.DefAnalogInAddr);
      break;
    case kStDefMemoryIn:
      LoadMemoryOutCfg(ctx, k, st.MemoryInDefs, st.MemoryInBlockRead);
      break;
    case kStDefMemoryOut: {
      uint8_t scratch = 0;  // ARRAY has no effect on the memory outputs
      LoadMemoryOutCfg(ctx, k, st.MemoryOutDefs, scratch);
      break;
    }
    case kStDefCounterIn:
      LoadCounterInCfg(ctx, k, st.Counters);
      break;
    case kStAnalogLimits:
      LoadAnalogLimits(ctx, k, st.AnalogLimits);
      break;
    // A leading 'D' sets the dial flag and is dropped from the stored number: "D123" gives
    // PhoneDialFlag 1 and Phone "123". Any other value is stored as written with flag 0.
    case kStPhone: {
      std::string_view phone = ctx.Item();
      if (!phone.empty() && phone[0] == 'D') {
        st.PhoneDialFlag = 1;
        phone.remove_prefix(1);
      } else {
        st.PhoneDialFlag = 0;
      }
      st.Phone = phone;
      d.RingRun = 0;
      break;
    }
    case kStQQ:
      LoadTarvikVar(ctx, k, st.TarvikVarList);
      d.RingRun = 0;
      break;
    // Takes no value item (see TakesValue); the channel numbers come from the slot alone.
    case kStOriginalChannels:
      SetOriginalChannels(st, slot);
      break;
    case kStChannelBI:
      LoadWord(ctx, k, st.ChannelBI);
      break;
    case kStChannelBO:
      LoadWord(ctx, k, st.ChannelBO);
      break;
    case kStChannelAI:
      LoadWord(ctx, k, st.ChannelAI);
      break;
    case kStChannelCT:
      LoadWord(ctx, k, st.ChannelCT);
      break;
    case kStChannelMI:
      LoadWord(ctx, k, st.ChannelMI);
      break;
    case kStChannelMO:
      LoadWord(ctx, k, st.ChannelMO);
      break;
    case kStMemoryBlock:
      LoadMemoryBlock(ctx, k, st.MemoryBlockList);
      break;
    case kStMsgCounter:
      LoadWord(ctx, k, st.ChannelMsgCounter);
      break;
    case kStNameChannel:
      LoadWord(ctx, k, st.ChannelName);
      break;
    case kStCallCode:
      LoadWord(ctx, k, st.ChannelCallCode);
      break;
    default:
      if (k >= kStFirstStatus && k <= kStLastStatus)
        LoadWord(ctx, k, st.StatusChannels[k - kStFirstStatus]);
      break;
  }
}

// ORIGINAL_CHANNELS and END stand alone; every other keyword is followed by its value, which must
// be read before the keyword is loaded.
bool TakesValue(int k) {
  return k != kStOriginalChannels && k != kStEnd;
}

// One station section after its header; true when the station is good.
bool LoadStationSection(ParserContext& ctx, StationRecord& st, int slot) {
  ConfigData& d = ctx.Data;
  // Marks the optional keywords (ANALOG_LIMITS up to CallCode) as seen, so the check after the
  // loop can only fail on ADDRESS..DEF_COUNTER_IN. Clearing Phone means a section without PHONE
  // leaves it empty.
  for (int k = kStAnalogLimits; k < kStEnd; ++k) ctx.Seen[k] = true;
  st.Phone.clear();
  st.PhoneDialFlag = 0;
  ctx.EndFound = false;
  // Reads items until END or the end of input. An index above kStEnd is skipped without loading
  // anything, and so is its value.
  do {
    NextItem(ctx);
    const int k = FindKeyword(ctx, kStationKeywords);
    if (k <= kStEnd) {
      ctx.Log("index found", kStationKeywords[k]);
      if (LoadNotes::Station* notes = ctx.Notes != nullptr ? ctx.Notes->Current() : nullptr)
        notes->Keywords.push_back({kStationKeywords[k], ctx.ItemStart});
      if (TakesValue(k)) NextItem(ctx);
      if (k == kStEnd)
        ctx.EndFound = true;
      else
        LoadStationAction(ctx, st, slot, k);
    }
  } while (!ctx.EndFound && !ctx.Eof());

  // Input ran out before END: the section fails with the error text, even if every keyword was
  // read.
  if (!ctx.EndFound) {
    SetErrorText(d, std::string("Chybí END na konci skupiny "_cp).append(kStationKeywords[0]));
    ctx.Log("loadst", "err-eof and not groupEnd");
    return false;
  }
  // Only the first keyword not marked seen is reported. For example, if NUM_ANALOG_IN (k 6) is not
  // marked, the log reads "  6. item not loaded".
  for (int k = 1; k < kStEnd; ++k) {
    if (ctx.Seen[k]) continue;
    std::string text("Chybná definice proměnné "_cp);
    text.append(kStationKeywords[k]).append(" / ").append(kStationKeywords[0]);
    SetErrorText(d, text);
    char number[16];
    std::snprintf(number, sizeof number, "%3d", k);
    ctx.Log("loadst", std::string(number) + ". item not loaded");
    return false;
  }
  // A good station adds the event line "STANICE <name> <phone>", plus a second line when QQ gave
  // it a variable list.
  std::string line = "STANICE ";
  line.append(st.Name.view()).append(" ").append(st.Phone.view());
  ctx.Sink.EventLine(line);
  if (st.TarvikVarList != nullptr) ctx.Sink.EventLine("  -> QQ/blok -> Tarvik-Line2");
  ctx.Log("loadst", "station OK");
  return true;
}

}  // namespace

// Numbers the channels in a block of 500 per slot, starting at (slot − 1) × 500. For slot 2 the
// base is 500: BI 501, BO 597, AI 693, CT 757, MO 805, MI 905, Video 956, message counter 981.
// Name and call-code channels are set to 0.
void SetOriginalChannels(StationRecord& st, int slot) {
  const uint16_t b = static_cast<uint16_t>((slot - 1) * 500);
  auto at = [b](int offset) { return static_cast<uint16_t>(b + offset); };
  st.ChannelBI = at(1);
  st.ChannelBO = at(97);
  st.ChannelAI = at(193);
  st.ChannelCT = at(257);
  st.ChannelMO = at(305);
  st.ChannelMI = at(405);
  // Status channels ErrorNoAnswer..ErrCount (0..4) get base + 450..454.
  for (int i = kErrorNoAnswer; i <= kErrCount; ++i) st.StatusChannels[i] = at(450 + i);
  st.StatusChannels[kVideo] = at(456);
  // out_read_AImeldor..out_write_all_BO_MO (6..26) get base + 460..480 in keyword order.
  for (int i = kOutReadAImeldor; i <= kOutWriteAllBoMo; ++i)
    st.StatusChannels[i] = at(460 + (i - kOutReadAImeldor));
  st.ChannelMsgCounter = at(481);
  st.ChannelName = 0;
  st.ChannelCallCode = 0;
}

// Loads one [STATION] section per header found, filling slots 1, 2, … in file order. Loading stops
// at the first bad section, at a header beyond kMaxStations, or at a slot whose record is null.
void LoadStations(ParserContext& ctx) {
  ConfigData& d = ctx.Data;
  ctx.Log("LoadStations", "");
  int good = 0;
  bool failed = false;
  for (int n = 1;; ++n) {
    SetGroupPos(ctx, kStationKeywords[0]);
    if (ctx.StopLoading) break;  // no further header: the list is complete
    if (n > kMaxStations) {
      SetErrorText(d, "Prekrocen maximalni pocet stanic");
      failed = true;
      break;
    }
    if (ctx.Notes != nullptr) {
      ctx.Notes->Slot = n;
      // The notes list grows with the slot, so entry n − 1 belongs to station n.
      ctx.Notes->Stations.resize(static_cast<std::size_t>(n));
      ctx.Notes->Stations.back().Header = ctx.ItemStart;
    }
    StationRecord* st = d.Stations[n - 1];
    if (st == nullptr || !LoadStationSection(ctx, *st, n)) {
      failed = true;
      break;
    }
    ++good;
  }
  // Only the stations loaded before a failure are counted.
  d.StationCount = static_cast<uint8_t>(good);
  // A failed section ends the load with its text even after good stations.
  ctx.StopLoading = failed || good == 0;
}

// Clears every channel number and communication flag and detaches the variable, block and history
// lists. The name becomes "NAME_" plus the slot (slot 7 gives "NAME_7"), and each analog limit
// becomes High 100, Low 0, Offset 0.
void SetStationDefaults(StationRecord& st, int slot) {
  st.ChannelBI = st.ChannelBO = st.ChannelAI = st.ChannelCT = st.ChannelMI = st.ChannelMO = 0;
  st.ChannelMsgCounter = 0;
  for (uint16_t& c : st.StatusChannels) c = 0;
  st.ChannelName = 0;
  st.ChannelCallCode = 0;
  st.Name = "NAME_";
  st.Name += std::to_string(slot);
  st.TarvikVarList = nullptr;
  st.MemoryBlockList = nullptr;
  st.HistoryBuffer = nullptr;
  st.CommError = st.NewBinarIn = st.NewAnalogIn = st.NewCounterIn = st.NewMemoryIn = 0;
  st.ActiveMessage = st.NewErrControl = st.NowComm = st.ModemConnected = st.ModemConnecting = 0;
  st.RetryCount = st.PhoneDialFlag = st.MemoryInBlockRead = 0;
  for (AnalogLimit& a : st.AnalogLimits) {
    a.High = Real48FromDouble(100.0);
    a.Low = Real48{};
    a.Offset = Real48{};
    a.Raw = 0;
  }
}

// Clears the input and output images and the memory values. Counters restart from their
// InitialValue, and the message, error and timer state goes back to zero. Null slots are skipped.
void ResetStationImages(StationTable& data) {
  for (StationRecord* st : data.Stations) {
    if (st == nullptr) continue;
    for (uint8_t& b : st->BinarInImage) b = 0;
    for (uint8_t& b : st->BinarOutImage) b = 0;
    for (Real48& a : st->AnalogInImage) a = Real48{};
    for (int i = 0; i < kMaxMemoryIn; ++i) st->MemoryInDefs[i].Value = Real48{};
    for (int i = 0; i < kMaxMemoryOut; ++i) st->MemoryOutDefs[i].Value = Real48{};
    for (CounterItem& c : st->Counters) {
      c.Value = c.InitialValue;
      c.RawCount = 0;
    }
    st->MessageCount = st->NoAnswerCount = st->ErrorInMessCount = 0;
    st->SilenceTimer = Real48{};
    st->SleepTimer = Real48{};
    st->ErrCounter = 0;
    for (int w = 0; w < 4; ++w)
      std::snprintf(st->VideoLines[w], sizeof st->VideoLines[w], "<line %d>", w + 1);
  }
}

}  // namespace tkdrv
