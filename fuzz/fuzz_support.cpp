/*
 * Builds and resets the driver instances the fuzz targets run against. A FuzzDriver owns a data
 * block with kMaxStations station records and the history rows, and BuildConfiguration fills one
 * of four fixed configurations into it. DriverSnapshot copies the station records, their variable
 * and block lists, the history images and the history-database state of a built driver, and
 * Restore writes these values back before each input. Restore reuses the list nodes and copies
 * values into them by index, so the snapshot is taken after BuildConfiguration. CodecState and the
 * two Same functions compare what two drivers hold after the same work.
 */
#include "fuzz_support.h"

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/allocation.h"
#include "base/real48.h"
#include "config/parameter_file.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "history/history_read.h"
#include "host/data_block.h"

namespace tkdrv::fuzz {

namespace {

// Real48 of a value, converted once: the fixtures set thousands of reals on
// every run, and the conversion is slow under the sanitizers.
Real48 R(double v) {
  // Keyed by the exact double, so each value the fixtures use is converted once per process and
  // then served from the map.
  static std::unordered_map<double, Real48> cache;
  auto it = cache.find(v);
  if (it == cache.end()) it = cache.emplace(v, Real48FromDouble(v)).first;
  return it->second;
}

void AddVar(StationRecord& st, uint8_t direction, uint8_t a1, uint8_t a2, uint8_t a3,
            uint8_t type) {
  // The node comes from the driver's own allocator (New), so the FreeTarvikVarList calls in the
  // destructor and in the loader fixture release it.
  auto* node = New<TarvikVarNode>();
  // The channel follows the third address byte, e.g. a3 = 20 gives channel 1020, so variables that
  // differ only in their first two address bytes share a channel.
  node->Var.Channel = static_cast<uint16_t>(1000 + a3);
  node->Var.Direction = direction;
  node->Var.Addr1 = a1;
  node->Var.Addr2 = a2;
  node->Var.Addr3 = a3;
  node->Var.VarType = type;
  node->Var.Text.assign(std::string(33, ' '));
  // Walks to the end of the list so variables keep the order in which they were added.
  TarvikVarNode** tail = &st.TarvikVarList;
  while (*tail) tail = &(*tail)->Next;
  *tail = node;
}

// types: one code per item (1 BYTE .. 6 REAL), as the MEMORY_BLOCK loader stores them.
MemoryBlock& AddBlock(StationRecord& st, uint16_t addr, const std::vector<uint8_t>& types) {
  // Bytes per item, indexed by the type code 1..6; index 0 is unused. Types {1,2,3,4,5,6} add up
  // to 1+2+2+4+4+3 = 16 bytes.
  static constexpr uint8_t kSizes[] = {0, 1, 2, 2, 4, 4, 3};
  auto* node = New<MemoryBlockNode>();
  MemoryBlock& b = node->Block;
  b.Addr = addr;
  b.Channel = 2000;
  b.ChannelRead = 2001;
  for (ShortString<4>& v : b.ItemValues) v.assign(std::string_view("\0\0\0\0", 4));
  for (uint8_t t : types) {
    b.ItemTypes.push_byte(t);
    // The size is read after the push, so directions run 2, 3, 1, 2, ... from the first item on,
    // keeping each direction in 1..3.
    b.ItemDirections.push_byte(static_cast<uint8_t>(1 + b.ItemTypes.size() % 3));
    // ByteCount is a uint8_t and wraps modulo 256: 255 items of type 4 give 1020, stored as 252.
    b.ByteCount = static_cast<uint8_t>(b.ByteCount + kSizes[t]);
  }
  MemoryBlockNode** tail = &st.MemoryBlockList;
  while (*tail) tail = &(*tail)->Next;
  *tail = node;
  // The returned reference points into the node that now hangs from the station, so it stays valid
  // for as long as that list is kept.
  return b;
}

// Sets every count to its maximum, the upper bounds that CheckStation in the loader target also
// enforces.
void FullCounts(StationRecord& st) {
  st.NumBinarIn = kMaxBinarIn;
  st.NumBinarOut = kMaxBinarOut;
  st.NumAnalogIn = kMaxAnalogIn;
  st.NumCounterIn = kMaxCounterIn;
  st.NumMemoryIn = kMaxMemoryIn;
  st.NumMemoryOut = kMaxMemoryOut;
}

// Memory items at addr, addr+3, ... with the three value types in turn.
void MemoryItems(StationRecord& st, uint16_t inAddr, uint16_t outAddr) {
  // Items are three addresses apart. The in-items cycle through value types 1, 2, 3 and the
  // out-items through 2, 3, 1, so the in- and out-item at the same index never share a type.
  for (int i = 0; i < kMemItems; ++i) {
    st.MemoryInDefs[i].Addr = static_cast<uint16_t>(inAddr + 3 * i);
    st.MemoryInDefs[i].ValueType = static_cast<uint8_t>(1 + i % 3);
    st.MemoryOutDefs[i].Addr = static_cast<uint16_t>(outAddr + 3 * i);
    st.MemoryOutDefs[i].ValueType = static_cast<uint8_t>(1 + (i + 1) % 3);
    // Output values run from -20000 at i = 0 upward in steps of 1234.5, so both signs occur.
    st.MemoryOutDefs[i].Value = R(i * 1234.5 - 20000);
  }
}

// Every variable type in every direction, the history-database position
// variables and STRING variables whose parts overlap other variables.
void StationVariables(StationRecord& st) {
  // Adds 7 types in 3 directions, 21 variables in all. The third address byte is 10, 20 or 30 by
  // direction, so variables of one direction share it and differ only in their second byte.
  for (uint8_t type = 1; type <= 7; ++type)
    for (uint8_t dir = 1; dir <= 3; ++dir)
      AddVar(st, dir, 1, type, static_cast<uint8_t>(10 * dir), type);
  AddVar(st, 1, 0x00, 0x00, 0x01, 2);
  AddVar(st, 3, 0xBA, 0x01, 0x05, 5);
  AddVar(st, 1, 0xBA, 0x01, 0x0D, 4);
  AddVar(st, 1, 0xBA, 0x01, 0x0E, 6);
  AddVar(st, 3, 0xBA, 0x01, 0x08, 7);  // STRING over the positions 08h..0Fh
  AddVar(st, 1, 2, 2, 250, 7);         // STRING whose parts run past FFh
}

void Counters(StationRecord& st, double multiplier) {
  // Kinds cycle 1..8. Counters 0, 5, 10, ... get the caller's multiplier and the others get
  // 0.25*(i+1), e.g. 0.5 for i = 1.
  for (int i = 0; i < kMaxCounterIn; ++i) {
    CounterItem& c = st.Counters[i];
    c.Kind = static_cast<uint8_t>(1 + i % 8);
    c.Multiplier = R(i % 5 == 0 ? multiplier : 0.25 * (i + 1));
    c.InitialValue = R(i);
    c.Value = R(i * 10.0);
  }
}

// A history image with every byte value in it, made once.
const std::vector<uint8_t>& HistoryPattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> p(kHistoryImageBytes);
    // Each byte is i*7 + i/10, truncated to eight bits; for example i = 13 gives 91 + 1 = 92.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 10);
    return p;
  }();
  return pattern;
}

}  // namespace

FuzzDriver::FuzzDriver(bool loaderDefaults) {
  // The data block comes from New and is released with Delete in the destructor. The history rows
  // use new[] and are released with delete[].
  instance_.Data = New<DataBlock>();
  DataBlock& d = *instance_.Data;
  d.SleepPeriod = R(120.0);
  d.HdbTimeout = R(600.0);
  d.CucPath = "C:\\";
  d.AppDriverName = "TKDDIR";
  d.HistoryRows = new HistoryRow[kHistoryRowCount];
  for (int s = 0; s < kMaxStations; ++s) {
    d.Stations[s] = New<StationRecord>();
    StationRecord& st = *d.Stations[s];
    // With loaderDefaults set, each slot starts as the parameter-file loader leaves it at Init.
    // This is what the loader target's RenewStations rebuilds.
    if (loaderDefaults) {
      SetStationDefaults(st, s + 1);
    } else {
      // What SetStationDefaults leaves, with the reals converted once.
      st.Name = "NAME_";
      st.Name += std::to_string(s + 1);
      for (AnalogLimit& a : st.AnalogLimits) a.High = R(100.0);
    }
  }
}

// The queues and answers are cleared before the stations go, and every record, its two lists and
// its history image are freed. This covers all kMaxStations slots, not only the first StationCount
// of them.
FuzzDriver::~FuzzDriver() {
  DataBlock& d = *instance_.Data;
  ClearQueue(d, d.WriteQueue);
  ClearQueue(d, d.ReadQueue);
  ClearAnswers(d);
  for (StationRecord*& st : d.Stations) {
    FreeTarvikVarList(st->TarvikVarList);
    FreeMemoryBlockList(st->MemoryBlockList);
    FreeBytes(st->HistoryBuffer, kHistoryImageBytes);
    Delete(st);
  }
  delete[] d.HistoryRows;
  Delete(instance_.Data);
}

void FuzzDriver::AttachHostBuffer() {
  // The buffer is owned by hostBuffer_ and zero-filled on every attach. The data block only holds
  // a pointer into it.
  hostBuffer_.assign(kHostBufferSize, 0);
  data().HostBuffer = hostBuffer_.data();
}

void FuzzDriver::DetachHostBuffer() {
  // Only the pointer is dropped, and the vector's storage is kept. The Same functions and Restore
  // then treat the driver as having no host buffer.
  data().HostBuffer = nullptr;
}

namespace {

// The bytes of a station record before its lock (the last member): every
// field the driver keeps in it.
std::size_t RecordBytes(const StationRecord& st) {
  // The result is the offset of ImageLock, so the copy covers every member laid out before the
  // lock.
  const auto* begin = reinterpret_cast<const char*>(&st);
  const auto* lock = reinterpret_cast<const char*>(&st.ImageLock);
  // Holds only if ImageLock is the last member: its end plus at most one alignment step reaches
  // past the end of the record.
  FUZZ_CHECK(lock + sizeof st.ImageLock + alignof(StationRecord) > begin + sizeof st);
  return static_cast<std::size_t>(lock - begin);
}

}  // namespace

namespace {

template <class T>
void Put(std::string& out, const T& value) {
  // Appends the object's raw bytes, sizeof value of them, so two states compare byte for byte.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <std::size_t N>
void PutString(std::string& out, const ShortString<N>& s) {
  // A one-byte length goes in front of the text, so two adjacent strings with different splits,
  // such as "ab"+"c" and "a"+"bc", do not produce the same bytes.
  out.push_back(static_cast<char>(s.size()));
  out.append(s.view());
}

}  // namespace

// Serializes the decoder result, the memo and acknowledgement state, the history-database fields
// and every read-queue entry. If slot is a configured station (1..StationCount), that station's
// images, counters, memory values, variable values and block item values follow. Any other slot,
// e.g. 0, leaves the station part out. The write queue is not included.
std::string CodecState(FuzzDriver& driver, uint8_t result, int slot) {
  DataBlock& d = driver.data();
  std::string out;
  out.reserve(8 * 1024);
  Put(out, result);
  PutString(out, d.MemoLine);
  PutString(out, d.AckMessage);
  Put(out, d.AckPending);
  for (int32_t v : {d.HdbStation, d.HdbKind, d.HdbStationUserPos, d.HdbTop, d.HdbVar13,
                    d.HdbCapacity, d.HdbState.load()})
    Put(out, v);
  Put(out, d.HdbElapsed);
  Put(out, d.HdbUserPos);
  Put(out, d.HdbPosDateTime);
  Put(out, d.HistoryBusy.load());
  for (const RequestEntry* e = d.ReadQueue; e; e = e->Next) {
    Put(out, e->StationIndex);
    Put(out, e->RequestType);
    Put(out, e->Param);
    PutString(out, e->Data);
  }
  if (slot >= 1 && slot <= d.StationCount) {
    const StationRecord* st = d.Stations[slot - 1];
    Put(out, st->BinarInImage);
    Put(out, st->AnalogInImage);
    for (const AnalogLimit& a : st->AnalogLimits) Put(out, a.Raw);
    for (const CounterItem& c : st->Counters) {
      Put(out, c.Value);
      Put(out, c.RawCount);
    }
    for (const MemItem& m : st->MemoryInDefs) Put(out, m.Value);
    for (const MemItem& m : st->MemoryOutDefs) Put(out, m.Value);
    for (int32_t v : {st->MessageCount, st->NoAnswerCount, st->ErrorInMessCount}) Put(out, v);
    for (uint8_t v :
         {st->RetryCount, st->NewBinarIn, st->NewAnalogIn, st->NewCounterIn, st->NewMemoryIn,
          st->ActiveMessage, st->CommError, st->NewErrControl, st->ModemConnected})
      Put(out, v);
    for (const TarvikVarNode* n = st->TarvikVarList; n; n = n->Next) {
      Put(out, n->Var.Value);
      PutString(out, n->Var.Text);
    }
    for (const MemoryBlockNode* n = st->MemoryBlockList; n; n = n->Next)
      for (const auto& v : n->Block.ItemValues) PutString(out, v);
    // Records only whether a history image is attached. SameHistoryImages compares the contents.
    out.push_back(st->HistoryBuffer ? '+' : '-');
  }
  return out;
}

bool SameHistoryBuffers(FuzzDriver& a, FuzzDriver& b) {
  DataBlock& da = a.data();
  DataBlock& db = b.data();
  // Compares all kHistoryRowCount rows as raw bytes.
  if (std::memcmp(static_cast<const void*>(da.HistoryRows),
                  static_cast<const void*>(db.HistoryRows),
                  kHistoryRowCount * sizeof(HistoryRow)) != 0)
    return false;
  // Two drivers without a host buffer count as equal. A buffer on only one side counts as a
  // difference.
  if ((da.HostBuffer == nullptr) != (db.HostBuffer == nullptr)) return false;
  return !da.HostBuffer || std::memcmp(da.HostBuffer, db.HostBuffer, kHostBufferSize) == 0;
}

bool SameHistoryImages(FuzzDriver& a, FuzzDriver& b) {
  DataBlock& da = a.data();
  DataBlock& db = b.data();
  // Drivers with different station counts never match. Otherwise each configured slot must agree
  // on having an image and, if both have one, on all kHistoryImageBytes of it.
  if (da.StationCount != db.StationCount) return false;
  for (int s = 0; s < da.StationCount; ++s) {
    const uint8_t* ha = da.Stations[s]->HistoryBuffer;
    const uint8_t* hb = db.Stations[s]->HistoryBuffer;
    if ((ha == nullptr) != (hb == nullptr)) return false;
    if (ha && std::memcmp(ha, hb, kHistoryImageBytes) != 0) return false;
  }
  return true;
}

DriverSnapshot::DriverSnapshot(FuzzDriver& driver)
    : driver_(driver), settings_(static_cast<DriverConfig&>(driver.data())) {
  DataBlock& d = driver.data();
  stationCount_ = d.StationCount;
  for (int s = 0; s < stationCount_; ++s) {
    const StationRecord& st = *d.Stations[s];
    StationCopy& c = stations_.emplace_back();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&st);
    // The raw record bytes include the list heads and the history pointer, so Restore puts back
    // the same pointers it saw here.
    c.record.assign(bytes, bytes + RecordBytes(st));
    for (const TarvikVarNode* n = st.TarvikVarList; n; n = n->Next) c.variables.push_back(n->Var);
    for (const MemoryBlockNode* n = st.MemoryBlockList; n; n = n->Next)
      c.blocks.push_back(n->Block);
    if (st.HistoryBuffer) c.history.assign(st.HistoryBuffer, st.HistoryBuffer + kHistoryImageBytes);
  }
  // The row array's address is kept so Restore can check that the same array is still in place
  // before copying the rows back.
  rowsAt_ = d.HistoryRows;
  rows_.assign(d.HistoryRows, d.HistoryRows + kHistoryRowCount);
  historyStation_ = d.HistoryStation;
  historyRequestStation_ = d.HistoryRequestStation;
  historyBusy_ = d.HistoryBusy.load();
  historyRowIndex_ = d.HistoryRowIndex;
  historyKind_ = d.HistoryKind;
  altBlockCodes_ = d.AltBlockCodes;
  historyFileSaved_ = d.HistoryFileSaved;
  hdbStation_ = d.HdbStation;
  hdbKind_ = d.HdbKind;
  hdbStationUserPos_ = d.HdbStationUserPos;
  hdbTop_ = d.HdbTop;
  hdbVar13_ = d.HdbVar13;
  hdbCapacity_ = d.HdbCapacity;
  hdbState_ = d.HdbState.load();
  hdbElapsed_ = d.HdbElapsed;
  hdbTimeout_ = d.HdbTimeout;
  hdbUserPos_ = d.HdbUserPos;
  hdbWriting_ = d.HdbWriting.load();
  std::memcpy(hdbPosDateTime_, d.HdbPosDateTime, sizeof hdbPosDateTime_);
}

void DriverSnapshot::Restore() {
  DataBlock& d = driver_.data();
  // Queued requests and answers from the last input are freed first, because the snapshot holds no
  // queue state.
  ClearQueue(d, d.WriteQueue);
  ClearQueue(d, d.ReadQueue);
  ClearAnswers(d);
  d.MergeLimit = 60;
  static_cast<DriverConfig&>(d) = settings_;
  d.StationCount = stationCount_;
  for (int s = 0; s < stationCount_; ++s) {
    StationRecord& st = *d.Stations[s];
    const StationCopy& c = stations_[s];
    FUZZ_CHECK(RecordBytes(st) == c.record.size());
    // A history image that the decoder made for a station without one goes.
    if (c.history.empty()) FreeBytes(st.HistoryBuffer, kHistoryImageBytes);
    std::memcpy(reinterpret_cast<uint8_t*>(&st), c.record.data(), c.record.size());
    std::size_t i = 0;
    // Values are copied back into the existing nodes in list order, using the index into the
    // copies taken by the constructor.
    for (TarvikVarNode* n = st.TarvikVarList; n; n = n->Next) n->Var = c.variables[i++];
    i = 0;
    for (MemoryBlockNode* n = st.MemoryBlockList; n; n = n->Next) n->Block = c.blocks[i++];
    // Copies the image back only when its contents differ from the snapshot.
    if (!c.history.empty() &&
        std::memcmp(st.HistoryBuffer, c.history.data(), kHistoryImageBytes) != 0)
      std::memcpy(st.HistoryBuffer, c.history.data(), kHistoryImageBytes);
  }
  FUZZ_CHECK(d.HistoryRows == rowsAt_);
  std::memcpy(static_cast<void*>(d.HistoryRows), rows_.data(),
              kHistoryRowCount * sizeof(HistoryRow));
  // Clears an attached host buffer to the zero fill that AttachHostBuffer gives it.
  if (d.HostBuffer) std::memset(d.HostBuffer, 0, kHostBufferSize);
  d.HistoryStation = historyStation_;
  d.HistoryRequestStation = historyRequestStation_;
  d.HistoryBusy = historyBusy_;
  d.HistoryRowIndex = historyRowIndex_;
  d.HistoryKind = historyKind_;
  d.AltBlockCodes = altBlockCodes_;
  d.HistoryFileSaved = historyFileSaved_;
  d.HdbStation = hdbStation_;
  d.HdbKind = hdbKind_;
  d.HdbStationUserPos = hdbStationUserPos_;
  d.HdbTop = hdbTop_;
  d.HdbVar13 = hdbVar13_;
  d.HdbCapacity = hdbCapacity_;
  d.HdbState = hdbState_;
  d.HdbElapsed = hdbElapsed_;
  d.HdbTimeout = hdbTimeout_;
  d.HdbUserPos = hdbUserPos_;
  d.HdbWriting = hdbWriting_;
  std::memcpy(d.HdbPosDateTime, hdbPosDateTime_, sizeof hdbPosDateTime_);
  d.MemoLine.clear();
  d.AckPending = 0;
  d.AckMessage.clear();
}

// Slots are 1-based through station(). Only the first StationCount slots are filled; the rest keep
// the state the constructor gave them.
void FuzzDriver::BuildConfiguration(int which) {
  DataBlock& d = data();
  switch (which) {
    case 0: {
      // Three stations: a fully equipped one with a history image, a dial-up
      // one of middle size, and an empty one at address 0.
      d.StationCount = 3;
      StationRecord& a = station(1);
      a.Address = 5;
      a.Name = "ST5";
      FullCounts(a);
      MemoryItems(a, 0x0100, 0x0400);
      a.MemoryInBlockRead = 1;
      a.DefAnalogInAddr = 0x0100;
      for (int i = 0; i < kMaxAnalogIn; ++i) {
        a.AnalogLimits[i].Low = R(-50.0 + i);
        // Every seventh input (i = 0, 7, ...) gets High -100, below its Low; for i = 0 that is Low
        // -50 and High -100.
        a.AnalogLimits[i].High = R(i % 7 == 0 ? -100.0 : 100.0 * (i + 1));
        a.AnalogLimits[i].Offset = R(i % 3 == 0 ? -10.0 : 5.0 * i);
      }
      // Every third binary input, starting with input 0, is marked for inversion.
      for (int i = 0; i < kMaxBinarIn; i += 3) a.BinarInXor[i] = 1;
      Counters(a, 1000.0);
      StationVariables(a);
      AddBlock(a, 0x0200, {1, 2, 3, 4, 5, 6});
      AddBlock(a, 0x0100, {6, 6, 1});  // the same address as the memory inputs
      AddBlock(a, 0x0200, {4});        // a second block at one address
      a.HistoryBuffer = AllocateBytes(kHistoryImageBytes);
      std::memcpy(a.HistoryBuffer, HistoryPattern().data(), kHistoryImageBytes);

      StationRecord& b = station(2);
      b.Address = 7;
      b.Name = "ST7";
      b.Phone = "0123456789";
      b.NumBinarIn = 10;
      b.NumBinarOut = 65;
      b.NumAnalogIn = 5;
      b.NumCounterIn = 9;
      b.NumMemoryIn = 3;
      b.NumMemoryOut = 2;
      MemoryItems(b, 0x0010, 0x0020);
      b.DefAnalogInAddr = 0x0010;
      Counters(b, 3.5);
      AddVar(b, 2, 7, 7, 7, 1);
      AddBlock(b, 0x0011, {1});

      StationRecord& c = station(3);
      c.Address = 0;
      c.Name = "";
      break;
    }
    case 1: {
      // One station with nothing configured.
      d.StationCount = 1;
      station(1).Address = 5;
      break;
    }
    case 2: {
      // All 100 slots, addresses 1..100 with slot 50 repeating address 5;
      // every tenth station carries lists.
      d.StationCount = kMaxStations;
      for (int s = 1; s <= kMaxStations; ++s) {
        StationRecord& st = station(s);
        st.Address = static_cast<uint8_t>(s == 50 ? 5 : s);
        // Each count is taken modulo its limit plus one, so it stays within 0..max; for example
        // NumBinarOut is (s*7) modulo (kMaxBinarOut+1).
        st.NumBinarIn = static_cast<uint8_t>(s % (kMaxBinarIn + 1));
        st.NumBinarOut = static_cast<uint8_t>((s * 7) % (kMaxBinarOut + 1));
        st.NumAnalogIn = static_cast<uint8_t>(s % (kMaxAnalogIn + 1));
        st.NumCounterIn = static_cast<uint8_t>(s % (kMaxCounterIn + 1));
        st.NumMemoryIn = static_cast<uint8_t>(s % (kMaxMemoryIn + 1));
        st.NumMemoryOut = static_cast<uint8_t>(s % (kMaxMemoryOut + 1));
        st.MemoryInBlockRead = static_cast<uint8_t>(s % 2);
        // The memory-input base cycles over 0x0000, 0x1000, 0x2000 and 0x3000, so stations four
        // slots apart share addresses.
        MemoryItems(st, static_cast<uint16_t>(0x1000 * (s % 4)), 0x8000);
        st.DefAnalogInAddr = static_cast<uint16_t>(0x1000 * (s % 3));
        Counters(st, 0.5 * s);
        if (s % 10 == 0) {
          StationVariables(st);
          AddBlock(st, static_cast<uint16_t>(0x1000 * (s % 4)), {2, 2, 6, 1});
        }
      }
      break;
    }
    default: {
      // The limits: the largest counts, a block of 255 items, a long variable
      // list, extreme analog limits and counter multipliers, a dial-up
      // station with a history image.
      d.StationCount = 2;
      StationRecord& a = station(1);
      a.Address = 5;
      a.Retranslation = 1;
      a.Name = std::string(80, 'N');
      a.Phone = std::string(20, '9');
      FullCounts(a);
      // Addresses wrap at 16 bits. The in-item at i = 6 lies at 0xFFF0 + 18 = 0x10002, which is
      // stored as 0x0002.
      MemoryItems(a, 0xFFF0, 0xFFFE);
      a.MemoryInBlockRead = 1;
      a.DefAnalogInAddr = 0xFFF0;
      for (int i = 0; i < kMaxAnalogIn; ++i) {
        // Low and High swap between +1e30 and -1e30 on alternate inputs, so every even input has
        // Low above High.
        a.AnalogLimits[i].Low = R(i % 2 ? -1e30 : 1e30);
        a.AnalogLimits[i].High = R(i % 2 ? 1e30 : -1e30);
        a.AnalogLimits[i].Offset = R(i % 4 == 0 ? -1e30 : (i % 4 == 1 ? 1e30 : -70000.0));
      }
      Counters(a, 1e37);
      // Sixty variables under the history-database address bytes BAh 01h, with the third byte
      // 0..59 and the direction and type cycling.
      for (int i = 0; i < 60; ++i)
        AddVar(a, static_cast<uint8_t>(1 + i % 3), 0xBA, 0x01, static_cast<uint8_t>(i),
               static_cast<uint8_t>(1 + i % 7));
      AddBlock(a, 0xFFF0, std::vector<uint8_t>(255, 4));
      AddBlock(a, 0xFFFF, std::vector<uint8_t>(255, 6));
      a.HistoryBuffer = AllocateBytes(kHistoryImageBytes);

      StationRecord& b = station(2);
      b.Address = 255;
      b.NumMemoryIn = kMaxMemoryIn;
      b.NumMemoryOut = kMaxMemoryOut;
      MemoryItems(b, 0, 0);  // every item at the same few addresses
      // The inputs are moved to addresses 0 and 1 in turn, leaving the outputs at 0, 3, 6, ...
      // from MemoryItems.
      for (int i = 0; i < kMemItems; ++i) b.MemoryInDefs[i].Addr = static_cast<uint16_t>(i % 2);
      b.MemoryInBlockRead = 0;
      break;
    }
  }
}

}  // namespace tkdrv::fuzz
