// The list records hanging from a station record: TARVIK-2 station variables
// (QQ lines) and memory blocks (MEMORY_BLOCK definitions). Both lists are
// singly linked in file order; DisposeDriver frees them.
#pragma once

#include <cstdint>

#include "base/short_string.h"

namespace tkdrv {

struct TarvikVar {
  uint16_t Channel = 0;
  uint8_t Direction = 0;  // 1 READ, 2 WRITE, 3 BIDIR
  uint8_t Addr1 = 0, Addr2 = 0, Addr3 = 0;
  uint8_t VarType = 0;  // 1 BYTE, 2 WORD, 3 INTEGER, 4 CARDINAL, 5 LONGINT, 6 REAL, 7 STRING
  float Value = 0;
  ShortString<255> Text;  // 33 blanks at load
};

struct TarvikVarNode {
  TarvikVarNode* Next = nullptr;
  TarvikVar Var;
};

struct MemoryBlock {
  uint16_t Addr = 65535;
  uint16_t Channel = 0;
  uint8_t ByteCount = 0;            // sum of item sizes modulo 256
  ShortString<255> ItemTypes;       // one code per item: 1 BYTE .. 6 REAL
  ShortString<255> ItemDirections;  // one code per item: 1 INPUT, 2 OUTPUT, 3 BIDIR
  ShortString<4> ItemValues[255];   // raw bytes per item; each starts as four zero bytes
  uint16_t ChannelRead = 0;
};

struct MemoryBlockNode {
  MemoryBlockNode* Next = nullptr;
  MemoryBlock Block;
};

// Frees every node of both lists of a station and sets the heads to nil.
void FreeTarvikVarList(TarvikVarNode*& head);
void FreeMemoryBlockList(MemoryBlockNode*& head);

}  // namespace tkdrv
