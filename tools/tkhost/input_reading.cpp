#include "tkhost/input_reading.h"

#include <cstring>

#include "tkhost/cp1250.h"

namespace tkhost {

namespace {

// The bytes of the record's value that a value of the type fills.
int TypeSize(uint32_t type) {
  switch (type) {
    case TK_TYPE_BOOL:
    case TK_TYPE_U8:
    case TK_TYPE_I8:
      return 1;
    case TK_TYPE_U16:
    case TK_TYPE_I16:
      return 2;
    case TK_TYPE_U32:
    case TK_TYPE_I32:
    case TK_TYPE_FLOAT:
      return 4;
    case TK_TYPE_DOUBLE:
      return 8;
    case TK_TYPE_BUFFER:
      return 3 + static_cast<int>(sizeof(void*));
    default:
      return 0;
  }
}

template <typename T>
double Number(const uint8_t* bytes) {
  T x;
  std::memcpy(&x, bytes, sizeof x);
  return static_cast<double>(x);
}

}  // namespace

InputReading ReadInput(const DriverApi& api, void* instance, uint16_t channel, uint32_t type) {
  InputReading r;
  if (type == TK_TYPE_TEXT) {
    char text[512];
    std::memset(text, 0, sizeof text);
    text[0] = 1, text[1] = 2, text[2] = 3;  // a filling no text starts with
    r.record.type = type;
    char* p = text;
    std::memcpy(r.record.value, &p, sizeof p);
    api.GetInput(instance, channel, &r.record);
    if (text[0] == 1 && text[1] == 2 && text[2] == 3) return r;
    text[sizeof text - 1] = '\0';
    r.ok = true;
    r.text = Cp1250ToUtf8(text);
    const size_t end = r.text.find_last_not_of(' ');
    r.text.resize(end == std::string::npos ? 0 : end + 1);
    return r;
  }
  const int size = TypeSize(type);
  if (size == 0) return r;
  // A value the driver does not deliver leaves the record as it was: ask with
  // two different fillings, so that no genuine value is taken for "none".
  TkValueRecord& rec = r.record;
  bool answered = false;
  for (uint8_t fill : {uint8_t{0xA5}, uint8_t{0x5A}}) {
    rec.type = type;
    std::memset(rec.value, fill, sizeof rec.value);
    api.GetInput(instance, channel, &rec);
    for (int i = 0; i < size; ++i)
      if (rec.value[i] != fill) answered = true;
    if (answered) break;
  }
  if (!answered) return r;
  r.ok = true;
  const uint8_t* b = rec.value;
  switch (type) {
    case TK_TYPE_BOOL:
      r.number = b[0] != 0 ? 1 : 0;
      break;
    case TK_TYPE_U8:
      r.number = b[0];
      break;
    case TK_TYPE_I8:
      r.number = static_cast<int8_t>(b[0]);
      break;
    case TK_TYPE_U16:
      r.number = Number<uint16_t>(b);
      break;
    case TK_TYPE_I16:
      r.number = Number<int16_t>(b);
      break;
    case TK_TYPE_U32:
      r.number = Number<uint32_t>(b);
      break;
    case TK_TYPE_I32:
      r.number = Number<int32_t>(b);
      break;
    case TK_TYPE_FLOAT:
      r.number = Number<float>(b);
      break;
    case TK_TYPE_DOUBLE:
      r.number = Number<double>(b);
      break;
    default:
      break;
  }
  return r;
}

}  // namespace tkhost
