#include "tkhost/input_reading.h"

#include <cstring>

#include "tkhost/cp1250.h"

namespace tkhost {

namespace {

template <typename T>
double As(const uint8_t* bytes) {
  T x;
  std::memcpy(&x, bytes, sizeof x);
  return static_cast<double>(x);
}

double AsBool(const uint8_t* bytes) {
  return bytes[0] != 0 ? 1 : 0;
}

// How a record of each type carries its value: the bytes it fills and the
// number in them (none in a BUFFER record).
struct Layout {
  uint32_t type;
  int size;
  double (*number)(const uint8_t*);
};
constexpr Layout kLayouts[] = {
    {TK_TYPE_BOOL, 1, AsBool},       {TK_TYPE_U8, 1, As<uint8_t>},
    {TK_TYPE_I8, 1, As<int8_t>},     {TK_TYPE_U16, 2, As<uint16_t>},
    {TK_TYPE_I16, 2, As<int16_t>},   {TK_TYPE_U32, 4, As<uint32_t>},
    {TK_TYPE_I32, 4, As<int32_t>},   {TK_TYPE_FLOAT, 4, As<float>},
    {TK_TYPE_DOUBLE, 8, As<double>}, {TK_TYPE_BUFFER, 3 + sizeof(void*), nullptr},
};

const Layout* LayoutOf(uint32_t type) {
  for (const Layout& l : kLayouts)
    if (l.type == type) return &l;
  return nullptr;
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
  const Layout* layout = LayoutOf(type);
  if (layout == nullptr) return r;
  // A value the driver does not deliver leaves the record as it was: ask with
  // two different fillings, so that no genuine value is taken for "none".
  TkValueRecord& rec = r.record;
  bool answered = false;
  for (uint8_t fill : {uint8_t{0xA5}, uint8_t{0x5A}}) {
    rec.type = type;
    std::memset(rec.value, fill, sizeof rec.value);
    api.GetInput(instance, channel, &rec);
    for (int i = 0; i < layout->size; ++i)
      if (rec.value[i] != fill) answered = true;
    if (answered) break;
  }
  if (!answered) return r;
  r.ok = true;
  if (layout->number != nullptr) r.number = layout->number(rec.value);
  return r;
}

}  // namespace tkhost
