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

/* Driver-wide channels. Station channels are numbered by the parameter file;
 * these numbers belong to the driver itself (a station channel with the same
 * number is hidden by them, except where noted). Read with GetInput, written
 * with OutputRequest; the type named is the one the channel takes. */
enum {
  /* Statistics, read as TK_TYPE_DOUBLE (TK_CH_MEMORY as TK_TYPE_I32). */
  TK_CH_FRAMES_SENT = 486, /* frames sent; writable (double), also reaches a station channel 486 */
  TK_CH_INPUTS_BLOCKED = 487,    /* write bool: block the inputs */
  TK_CH_RESERVED_488 = 488,      /* reads 0.0 */
  TK_CH_SINCE_LAST_ANSWER = 489, /* seconds since the last answer */
  TK_CH_QUEUED_ALL = 490,        /* requests waiting in the read and write queues */
  TK_CH_CURRENT_TYPE = 491,      /* request type of the frame on the line */
  TK_CH_GLOBAL_SLEEP = 492,      /* seconds left of the line's global sleep */
  TK_CH_FRAMES_RECEIVED = 493,   /* frames received */
  TK_CH_CURRENT_STATION = 494,   /* station slot of the frame on the line */
  TK_CH_COMM_STATE = 495,        /* state of the line's state machine */
  TK_CH_MEMORY = 496,            /* bytes the driver has allocated (TK_TYPE_I32) */
  TK_CH_QUEUED_WRITES = 497,     /* requests waiting in the write queue */
  TK_CH_FRAMES_VALID = 498,      /* answers with a right check byte */
  TK_CH_ANSWER_TIMER = 499,      /* seconds waited for the current answer */

  /* History table (528 rows of date and eight values). */
  TK_CH_HISTORY_STATION = 60000,   /* write u8: station slot of the next history read */
  TK_CH_HISTORY_KIND = 60001,      /* write u8: 1..3 */
  TK_CH_HISTORY_ROW = 60002,       /* write u16: the row 1..528 read by the row channels */
  TK_CH_HISTORY_READ = 60003,      /* write bool: clear the rows and read the table */
  TK_CH_HISTORY_ROW_DATE = 60004,  /* 60004..60009, u8: the row's date and time bytes */
  TK_CH_HISTORY_ROW_VALUE = 60010, /* 60010..60017, double: the row's eight values */
  TK_CH_HISTORY_BUSY = 60018,      /* bool: a history read is running */
  TK_CH_HISTORY_EXPORT = 60021,    /* write bool: write the .CUC export file */
  TK_CH_HISTORY_SAVED = 60022,     /* bool: the export file was written */
  TK_CH_HISTORY_ROW_BIT = 60100,   /* 60100..60291, bool: single bits of the row's values */
  TK_CH_HISTORY_ALT_CODES = 60292, /* write bool: alternative history block codes */

  /* Statistics and the line. */
  TK_CH_BEEP = 65398,       /* write bool: beep on every frame */
  TK_CH_CYCLE_TIME = 65399, /* double: the driver thread's cycle time */

  /* History database (the station's record memory). */
  TK_CH_HDB_STATION = 65400,          /* i16 */
  TK_CH_HDB_KIND = 65401,             /* i16, 1..8 */
  TK_CH_HDB_STATION_USER_POS = 65402, /* u32 */
  TK_CH_HDB_TOP = 65403,              /* u32 */
  TK_CH_HDB_STATE = 65404,            /* i16 */
  TK_CH_HDB_ELAPSED = 65405,          /* double: seconds of the running read */
  TK_CH_HDB_TIMEOUT = 65406,          /* double: time limit of a read, seconds */
  TK_CH_HDB_READ_START = 65407,       /* write bool */
  TK_CH_HDB_READ_STOP = 65408,        /* write bool */
  TK_CH_HDB_VAR13 = 65409,            /* i32 */
  TK_CH_HDB_USER_POS = 65410,         /* u16: the record shown by the next three */
  TK_CH_HDB_RECORD_WORD = 65411,      /* u16 */
  TK_CH_HDB_RECORD_TIME = 65412,      /* u32 */
  TK_CH_HDB_RECORD_VALUE = 65413,     /* float */
  TK_CH_HDB_CAPACITY = 65414,         /* i32 */
  TK_CH_SAVE_HISTORY =
      65415, /* write bool: save every history file; also reaches a station channel */
  TK_CH_HDB_POS_DATE = 65416, /* 65416..65421, u16: date and time of the user position */

  /* Line control, the transfer buffer and forcing. */
  TK_CH_RESET_COMMUNICATION = 65531, /* write bool: empty the queues and reset the line */
  TK_CH_HOST_BUFFER = 65532,         /* buffer descriptor of the transfer buffer */
  TK_CH_FORCE_VALUE = 65533,         /* double */
  TK_CH_FORCE_ADDRESS = 65534,       /* double: station (address div 500 + 1) and item */
  TK_CH_FORCE_ENABLE = 65535         /* bool; any write forces while enabled */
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
  char* buffer;
} TkQueryReply;

int32_t TKDRV_CALL Version(void);
uint8_t TKDRV_CALL Check(void);
int32_t TKDRV_CALL GetDriverInfo(int32_t unused, char* buffer);
void* TKDRV_CALL MakeDriver(void);
void TKDRV_CALL DisposeDriver(void* instance);
uint8_t TKDRV_CALL Init(void* instance, int32_t fileNameCapacity, const char* paramFile,
                        void* unused4, char* nameAndError /* 256 bytes */, uint32_t accessLevel,
                        void* unused7, uint32_t reserved8, uint32_t reserved9);
void TKDRV_CALL Done(void* instance);
uint8_t TKDRV_CALL BufferInfo(void* instance, uint32_t id, uint8_t type, uint32_t size);
void TKDRV_CALL SetBufferAddr(void* instance, uint32_t id, void* buffer);
void TKDRV_CALL DriverProc(void* instance, uint32_t command, int32_t p3, int32_t p4, int32_t p5,
                           int32_t p6);
void TKDRV_CALL QueryProc(void* unused1, uint32_t code, const char* name, void* unused4,
                          TkQueryReply* reply);
void TKDRV_CALL GetInput(void* instance, uint32_t channel, TkValueRecord* record);
void TKDRV_CALL InputRequest(void* instance, uint32_t channel);
void TKDRV_CALL InputRequestCompleted(void* unused);
uint8_t TKDRV_CALL InputFinalized(void* unused1, void* unused2, int32_t* result);
void TKDRV_CALL OutputRequest(void* instance, uint32_t channel, uint32_t type, uint64_t value);
void TKDRV_CALL OutputRequestCompleted(void* unused);
uint8_t TKDRV_CALL OutputFinalized(void* unused1, void* unused2, int32_t* result);

/* Extras for hosts on POSIX (kept in the Windows DLL too). The first three are
 * process-wide and may be called before MakeDriver. */

/* COM<port> -> device path; NULL or "" restores the default (/dev/ttyS<port-1>
 * on POSIX, \\.\COM<port> on Windows). */
void TKDRV_CALL SetComDevice(uint32_t port, const char* path);
/* The host's program directory (history files live there); NULL restores the
 * default, the directory of the running executable. */
void TKDRV_CALL SetHostDirectory(const char* directory);
/* Runs the work that the driver threads posted for the calling thread (event
 * lines, status texts), in the order posted; returns how many calls ran. On
 * Windows the host's own message loop runs them as well (through a hidden
 * window of the library); this pumps that window's and the status window's
 * messages for hosts without a loop. */
uint32_t TKDRV_CALL ProcessMessages(void);
/* Texts of the status window: 0 caption, 1 name, 2 version, 3 group caption,
 * 4 COM, 5 idle, 6 transmit, 7 packet, 8 log, 9 memory, 10 event list (CR LF
 * joined). Cut to size - 1 bytes and zero-terminated; returns the whole length. */
uint32_t TKDRV_CALL GetStatusText(void* instance, uint32_t item, char* buffer, uint32_t size);

#if !defined(_WIN32)
/* A descriptor for the host's own poll/select/epoll loop: readable while work
 * posted for the instance's UI thread waits, no longer readable once
 * ProcessMessages (or any export on that thread) has run it. Owned by the
 * driver, valid from Init to Done; -1 without Init. (The Windows DLL has no
 * such export: its message window wakes the host's message loop.) */
int32_t TKDRV_CALL GetWakeFd(void* instance);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TKDRV_TKDRV_H */
