// The exported functions of libtkdrv.so.
#include "tkdrv/tkdrv.h"

#define TKDRV_EXPORT extern "C" __attribute__((visibility("default")))

TKDRV_EXPORT int32_t Version(void) {
  return 196608;
}
TKDRV_EXPORT uint8_t Check(void) {
  return 1;
}
