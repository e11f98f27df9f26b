// Small helpers on the driver's records shared by the tests: host value
// records and station variables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "base/allocation.h"
#include "core/station_definitions.h"
#include "core/station_record.h"
#include "tkdrv/tkdrv.h"

namespace tkdrv::test {

// A value record of the type whose value bytes are all A5h, so that a read
// that leaves them alone shows.
inline TkValueRecord BlankRecord(uint32_t type) {
  TkValueRecord r;
  r.type = type;
  std::memset(r.value, 0xA5, sizeof r.value);
  return r;
}

// True when no value byte of the record was written.
inline bool Unchanged(const TkValueRecord& r) {
  for (const uint8_t b : r.value)
    if (b != 0xA5) return false;
  return true;
}

// The value at offset 4 of the record as a T.
template <class T>
T As(const TkValueRecord& r) {
  T v;
  std::memcpy(&v, r.value, sizeof v);
  return v;
}

// The bits of a double as OutputRequest takes a TK_TYPE_DOUBLE value.
inline uint64_t DoubleBits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Appends a station variable (QQ line) to the station's list, as the loader
// would; DisposeDriver (or FreeTarvikVarList) frees it.
inline TarvikVar& AddVariable(StationRecord& s, uint16_t channel, uint8_t direction, uint8_t a1,
                              uint8_t a2, uint8_t a3, uint8_t type) {
  auto* node = New<TarvikVarNode>();
  node->Var.Channel = channel;
  node->Var.Direction = direction;
  node->Var.Addr1 = a1;
  node->Var.Addr2 = a2;
  node->Var.Addr3 = a3;
  node->Var.VarType = type;
  node->Var.Text = std::string(33, ' ');
  TarvikVarNode** tail = &s.TarvikVarList;
  while (*tail) tail = &(*tail)->Next;
  *tail = node;
  return node->Var;
}

}  // namespace tkdrv::test
