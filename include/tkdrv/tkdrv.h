/* tkdrv: communication driver for Zelmor telemetry stations on one serial line.
 *
 * Public C interface of libtkdrv.so. A host loads the library, asks for the
 * version and identification, creates a driver instance, optionally offers the
 * history transfer buffer, calls Init with a parameter file, then reads and
 * writes channels, and finally calls Done and DisposeDriver.
 *
 * Every text that leaves the driver is Windows-1250 and zero-terminated.
 * Booleans are uint8_t 0 or 1.
 */
#ifndef TKDRV_TKDRV_H
#define TKDRV_TKDRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every export: __stdcall in the 32-bit Windows DLL
 * (exported under the plain names, without the @n decoration), the platform's
 * C convention elsewhere. */
#if defined(_WIN32)
#define TKDRV_CALL __stdcall
#else
#define TKDRV_CALL
#endif

/* Bytes of a value after its type in TkValueRecord: 8 on 32-bit Windows (the
 * record is 12 bytes), 12 on 64-bit systems (16 bytes, room for the buffer
 * descriptor's 8-byte pointer at offset 7). */
#if defined(_WIN32) && !defined(_WIN64)
#define TK_VALUE_BYTES 8
#else
#define TK_VALUE_BYTES 12
#endif

/* Host value types of TkValueRecord.type. */
enum {
  TK_TYPE_BOOL = 2,
  TK_TYPE_U8 = 3,
  TK_TYPE_U16 = 4,
  TK_TYPE_U32 = 5,
  TK_TYPE_I8 = 6,
  TK_TYPE_I16 = 7,
  TK_TYPE_I32 = 8,
  TK_TYPE_FLOAT = 9,
  TK_TYPE_DOUBLE = 10,
  TK_TYPE_TEXT = 11,  /* char* at offset 4 */
  TK_TYPE_BUFFER = 12 /* type byte at 4, 16-bit word at 5, pointer at 7 (unaligned) */
};

/* A value exchanged with the host: the type, then the value bytes little-endian.
 * Booleans are one byte; type 11 holds a char* at offset 4; type 12 the buffer
 * type byte at 4, the 16-bit word at 5 and the buffer pointer at 7. */
typedef struct TkValueRecord {
  uint32_t type;
  uint8_t value[TK_VALUE_BYTES];
} TkValueRecord;

/* Reply record of QueryProc. */
typedef struct TkQueryReply {
  uint32_t code;
  char *buffer;
} TkQueryReply;

int32_t TKDRV_CALL Version(void);
uint8_t TKDRV_CALL Check(void);
int32_t TKDRV_CALL GetDriverInfo(int32_t unused, char *buffer);
void *TKDRV_CALL MakeDriver(void);
void TKDRV_CALL DisposeDriver(void *instance);
uint8_t TKDRV_CALL Init(void *instance, int32_t fileNameCapacity, const char *paramFile,
                        void *unused4, char *nameAndError /* 256 bytes */,
                        uint32_t accessLevel, void *unused7, uint32_t reserved8,
                        uint32_t reserved9);
void TKDRV_CALL Done(void *instance);
uint8_t TKDRV_CALL BufferInfo(void *instance, uint32_t id, uint8_t type, uint32_t size);
void TKDRV_CALL SetBufferAddr(void *instance, uint32_t id, void *buffer);
void TKDRV_CALL DriverProc(void *instance, uint32_t command, int32_t p3, int32_t p4, int32_t p5,
                           int32_t p6);
void TKDRV_CALL QueryProc(void *unused1, uint32_t code, const char *name, void *unused4,
                          TkQueryReply *reply);
void TKDRV_CALL GetInput(void *instance, uint32_t channel, TkValueRecord *record);
void TKDRV_CALL InputRequest(void *instance, uint32_t channel);
void TKDRV_CALL InputRequestCompleted(void *unused);
uint8_t TKDRV_CALL InputFinalized(void *unused1, void *unused2, int32_t *result);
void TKDRV_CALL OutputRequest(void *instance, uint32_t channel, uint32_t type, uint64_t value);
void TKDRV_CALL OutputRequestCompleted(void *unused);
uint8_t TKDRV_CALL OutputFinalized(void *unused1, void *unused2, int32_t *result);

/* Extras for hosts on POSIX (kept in the Windows DLL too). The first three are
 * process-wide and may be called before MakeDriver. */

/* COM<port> -> device path; NULL or "" restores the default (/dev/ttyS<port-1>
 * on POSIX, \\.\COM<port> on Windows). */
void TKDRV_CALL SetComDevice(uint32_t port, const char *path);
/* The host's program directory (history files live there); NULL restores the
 * default, the directory of the running executable. */
void TKDRV_CALL SetHostDirectory(const char *directory);
/* Runs the pending synchronised calls of the calling thread; returns how many ran.
 * On Windows the host's own message loop runs them as well (through a hidden
 * window of the library); this pumps that window's and the status window's
 * messages for hosts without a loop. */
uint32_t TKDRV_CALL ProcessMessages(void);
/* Texts of the status window: 0 caption, 1 name, 2 version, 3 group caption,
 * 4 COM, 5 idle, 6 transmit, 7 packet, 8 log, 9 memory, 10 event list (CR LF
 * joined). Cut to size - 1 bytes and zero-terminated; returns the whole length. */
uint32_t TKDRV_CALL GetStatusText(void *instance, uint32_t item, char *buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* TKDRV_TKDRV_H */
