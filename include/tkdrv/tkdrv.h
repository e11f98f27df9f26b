/* tkdrv: communication driver for Zelmor telemetry stations on one serial line.
 *
 * The public C interface of libtkdrv.so (Linux) and tkdrv.dll (32-bit Windows),
 * and its reference. docs/api.md walks through a complete host
 * (examples/host.c). Plain C: compiles as C89, C99 and C++.
 *
 * Life of a host
 * --------------
 *   Version, Check, GetDriverInfo, QueryProc, LibraryVersion,  at any time
 *   CheckParameterFile
 *   SetComDevice, SetHostDirectory                              process-wide, before Init
 *   MakeDriver                                                  one instance per serial line
 *   BufferInfo, SetBufferAddr                                   optional history transfer buffer
 *   Init                                                        parameter file, opens the line,
 *                                                               starts the driver thread
 *   GetInput, OutputRequest, InputRequest, DriverProc,          while it runs; pump (below)
 *   ProcessMessages, GetWakeFd, GetStatusText, DescribeChannel,
 *   GetStationCount, GetStationInfo
 *   Done                                                        stops the thread, closes the line
 *   DisposeDriver                                               frees the instance
 *
 * Threads
 * -------
 * The thread that calls Init becomes the instance's UI thread. Every function
 * that takes an instance must be called on that thread (MakeDriver may run on
 * any thread; DisposeDriver on the UI thread, or on any thread after Done;
 * DescribeChannel, GetStationCount and GetStationInfo, which only read the
 * loaded configuration, on any thread between Init and Done). Otherwise an
 * instance is not safe to use from two threads at once. Functions without an
 * instance may be called from any thread.
 *
 * The pumping rule
 * ----------------
 * The driver thread posts work for the UI thread: event-list lines and status
 * texts. It never waits for it: the line runs at its own pace whatever the
 * host does. The UI thread runs that work, in the order posted, in
 * ProcessMessages and at the start of every export it calls with an instance
 * (GetInput, OutputRequest, InputRequest, DriverProc, GetStatusText, ...).
 * Until it does, the status window and its event list lag behind (the log
 * file gets every line at once), and what waits is bounded. On POSIX,
 * GetWakeFd gives a descriptor that is readable while work waits: a host puts
 * it into its own poll/select/epoll loop and calls ProcessMessages when it is
 * readable; a host without such a loop pumps from a timer (every 100 ms is
 * plenty). On Windows the host's message loop runs the work (the library
 * keeps a hidden message window on the UI thread). Done and DisposeDriver run
 * what is still waiting, so no event line is lost.
 *
 * Memory
 * ------
 * The driver never keeps a pointer it is given, except the history transfer
 * buffer of SetBufferAddr. Buffers passed in are owned by the host; their
 * sizes are given at each function. Nothing the driver returns must be freed
 * by the host.
 *
 * Bad input
 * ---------
 * A NULL instance or record makes a function do nothing (and return 0 where
 * it returns something; BufferInfo answers without an instance). Unknown
 * channels, commands, items and codes are ignored. A value record whose type
 * does not fit the channel is left unchanged. A bad parameter file makes Init
 * fail with a text. No export lets a C++ exception reach the host (running out
 * of memory gives the failure result). Pointers other than NULL must point to
 * what the function asks for: the driver cannot check them.
 *
 * Text
 * ----
 * Every text that leaves the driver (event lines, status texts, error texts,
 * station names) is Windows-1250 and zero-terminated. Booleans are uint8_t 0
 * or 1.
 */
#ifndef TKDRV_TKDRV_H
#define TKDRV_TKDRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the library and of this header: MAJOR changes with the binary
 * interface (the SONAME libtkdrv.so.MAJOR), MINOR with additions. The running
 * library reports its own with LibraryVersion(). The identification texts of
 * GetDriverInfo and QueryProc stay those of the station protocol's driver. */
#define TKDRV_VERSION_MAJOR 5
#define TKDRV_VERSION_MINOR 16
#define TKDRV_VERSION_PATCH 0
#define TKDRV_VERSION_STRING "5.16.0"
/* One number, MAJOR * 10000 + MINOR * 100 + PATCH: 51600. */
#define TKDRV_VERSION \
  (TKDRV_VERSION_MAJOR * 10000L + TKDRV_VERSION_MINOR * 100L + TKDRV_VERSION_PATCH)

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

/* Host value types of TkValueRecord.type and of OutputRequest's type. */
enum {
  TK_TYPE_BOOL = 2,    /* uint8_t 0/1 at offset 4 */
  TK_TYPE_U8 = 3,      /* uint8_t */
  TK_TYPE_U16 = 4,     /* uint16_t, little-endian */
  TK_TYPE_U32 = 5,     /* uint32_t */
  TK_TYPE_I8 = 6,      /* int8_t */
  TK_TYPE_I16 = 7,     /* int16_t */
  TK_TYPE_I32 = 8,     /* int32_t */
  TK_TYPE_FLOAT = 9,   /* IEEE 754 single */
  TK_TYPE_DOUBLE = 10, /* IEEE 754 double: analog values, counters, statistics */
  TK_TYPE_TEXT = 11,   /* char* at offset 4 to a host buffer of 256 bytes */
  TK_TYPE_BUFFER = 12  /* type byte at 4, 16-bit word at 5, pointer at 7 (unaligned) */
};

/* Driver-wide channels. Station channels are numbered by the parameter file;
 * these numbers belong to the driver itself (a station channel with the same
 * number is hidden by them, except where noted). Read with GetInput, written
 * with OutputRequest; the type named is the one the channel takes (a record of
 * another type is left unchanged). */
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

/* The history transfer buffer (BufferInfo, SetBufferAddr, TK_CH_HOST_BUFFER). */
#define TK_HOST_BUFFER_ID 0xFFFCu
#define TK_HOST_BUFFER_TYPE 9
#define TK_HOST_BUFFER_SIZE 16862u

/* QueryProc's one code: the identification text, "GetVersion". */
#define TK_QUERY_GET_VERSION 11u

/* Items of GetStatusText: the texts of the status window. */
enum {
  TK_STATUS_CAPTION = 0,    /* "<host's name>: <identification>" */
  TK_STATUS_NAME = 1,       /* the driver's description */
  TK_STATUS_VERSION = 2,    /* its version and date */
  TK_STATUS_GROUP = 3,      /* caption of the status group */
  TK_STATUS_COM = 4,        /* the serial line and its settings */
  TK_STATUS_CYCLE = 5,      /* the driver thread's cycle time (last, max, mean) */
  TK_STATUS_QUEUES = 6,     /* requests waiting in the read and write queues */
  TK_STATUS_MESSAGES = 7,   /* frames sent, received and in error */
  TK_STATUS_LOG = 8,        /* the log file and whether it is written */
  TK_STATUS_MEMORY = 9,     /* memory the driver has allocated */
  TK_STATUS_EVENT_LIST = 10 /* the event list, lines joined by CR LF */
};

/* A value exchanged with the host: the type, then the value bytes
 * little-endian from offset 4. Booleans are one byte; type 11 holds a char*
 * at offset 4; type 12 the buffer type byte at 4, the 16-bit word at 5 and
 * the buffer pointer at 7. */
typedef struct TkValueRecord {
  uint32_t type;
  uint8_t value[TK_VALUE_BYTES];
} TkValueRecord;

/* Reply record of QueryProc. */
typedef struct TkQueryReply {
  uint32_t code;
  char* buffer;
} TkQueryReply;

/* ---- Identification (any thread, no instance) -------------------------- */

/* The interface version the host checks: 0x30000 (196608). */
int32_t TKDRV_CALL Version(void);

/* 1: the driver can run. */
uint8_t TKDRV_CALL Check(void);

/* Writes the identification "ZELMOR/ZAR485, v.5.016" and a zero into
 * buffer (out, host-owned, at least 23 bytes; NULL: nothing is written) and
 * returns its length, 22. The first argument is not used. */
int32_t TKDRV_CALL GetDriverInfo(int32_t unused, char* buffer);

/* Answers code TK_QUERY_GET_VERSION with name "GetVersion" and reply->code
 * TK_QUERY_GET_VERSION: writes the identification text of GetDriverInfo and a
 * zero into reply->buffer (host-owned, at least 23 bytes). Anything else
 * (another code or name, NULL name, reply or buffer) leaves the reply as it
 * is. The first and fourth arguments are not used. */
void TKDRV_CALL QueryProc(void* unused1, uint32_t code, const char* name, void* unused4,
                          TkQueryReply* reply);

/* The version of the running library, TKDRV_VERSION_STRING when it was built
 * (e.g. "5.16.0"): a static text of the library, not to be freed. A host
 * compiled against this header may compare it with its own
 * TKDRV_VERSION_STRING. */
const char* TKDRV_CALL LibraryVersion(void);

/* ---- Process-wide settings (any thread; before Init to take effect) ---- */

/* COM<port> of the parameter file opens path (copied; NULL or "" restores the
 * default: /dev/ttyS<port-1> on POSIX, \\.\COM<port> on Windows). Takes
 * effect at the next Init. */
void TKDRV_CALL SetComDevice(uint32_t port, const char* path);

/* The host's program directory (copied): history files live there, and a
 * drive prefix such as "C:\" in the parameter file stands for it. NULL
 * restores the default, the directory of the running executable. */
void TKDRV_CALL SetHostDirectory(const char* directory);

/* ---- Instances --------------------------------------------------------- */

/* A new driver instance (owned by the driver; free it with DisposeDriver), or
 * NULL when there is no memory. */
void* TKDRV_CALL MakeDriver(void);

/* Stops the instance if it still runs (as Done does), writes its history
 * files and frees it; the pointer is invalid afterwards. NULL is ignored. */
void TKDRV_CALL DisposeDriver(void* instance);

/* Starts the instance; the calling thread becomes its UI thread.
 *   fileNameCapacity  in: how many characters of paramFile to read at most
 *                     (the length of the host's file-name buffer; the name
 *                     also ends at its first zero; at most 255 are used).
 *                     0 or less reads no name and Init fails.
 *   paramFile         in: the parameter file's path (a Windows path such as
 *                     "C:\\x.par" means the host directory; relative paths
 *                     resolve against the host directory).
 *   nameAndError      in/out, host-owned, 256 bytes: in, the driver's name in
 *                     the host, zero-terminated (at most 255 characters; it
 *                     goes into the caption, history and log file names). Out,
 *                     only when Init fails: the reason, at most 80 characters
 *                     and a zero (Windows-1250 Czech text). NULL: no name, no
 *                     text.
 *   accessLevel       in: the host's access level; DriverProc command 6
 *                     compares with it.
 *   reserved8, reserved9   kept, not interpreted. unused4, unused7: ignored.
 * Returns 1 when the parameter file was read, the line opened and the driver
 * thread started; 0 otherwise (or for a NULL instance). A second Init without
 * Done stops the first run and starts again. */
uint8_t TKDRV_CALL Init(void* instance, int32_t fileNameCapacity, const char* paramFile,
                        void* unused4, char* nameAndError /* 256 bytes */, uint32_t accessLevel,
                        void* unused7, uint32_t reserved8, uint32_t reserved9);

/* Stops the driver thread, closes the line and the status window, and runs
 * what the driver thread still handed to the UI thread. The instance may be
 * started again with Init, or freed with DisposeDriver. */
void TKDRV_CALL Done(void* instance);

/* ---- The history transfer buffer (optional, before Init) ----------------- */

/* 1 when the driver accepts a buffer with this id, type and size: only
 * TK_HOST_BUFFER_ID, TK_HOST_BUFFER_TYPE, TK_HOST_BUFFER_SIZE. */
uint8_t TKDRV_CALL BufferInfo(void* instance, uint32_t id, uint8_t type, uint32_t size);

/* Hands the driver the host's transfer buffer of TK_HOST_BUFFER_SIZE bytes
 * (id TK_HOST_BUFFER_ID; other ids are ignored). The driver writes its header
 * at once and the history rows later, from the driver thread: the buffer stays
 * owned by the host and must stay valid until DisposeDriver, or until it is
 * replaced (NULL withdraws it). */
void TKDRV_CALL SetBufferAddr(void* instance, uint32_t id, void* buffer);

/* ---- Channels (UI thread) ------------------------------------------------ */

/* Reads a channel's current value, as the driver last received it, into
 * record (in/out, host-owned).
 *   record->type is an INPUT: set it to the type the channel delivers before
 *   the call (TK_TYPE_BOOL for binary inputs and outputs, TK_TYPE_DOUBLE for
 *   analog inputs, counters and memory values, the types at the TK_CH_...
 *   constants). With another type, or for an unknown channel, the record is
 *   left unchanged: preset the value bytes when the host must tell.
 *   For TK_TYPE_TEXT the host puts a char* at offset 4 to a buffer of 256
 *   bytes; the driver writes the text and a zero into it.
 * Returns at once; it never waits for the line. */
void TKDRV_CALL GetInput(void* instance, uint32_t channel, TkValueRecord* record);

/* Queues a read of a station variable channel (a QQ READ channel of the
 * parameter file); its value arrives later through GetInput. Other channels
 * are ignored, as are requests while TK_CH_INPUTS_BLOCKED is set. */
void TKDRV_CALL InputRequest(void* instance, uint32_t channel);

/* Writes a channel: queues the frame for the station (binary and memory
 * outputs, station variables, the stations' command channels such as
 * out_read_BI) or sets a driver-wide channel. type is the value's type (a
 * TK_TYPE_... number); value holds the 8 bytes that would lie at offset 4 of
 * a TkValueRecord, little-endian (a boolean is the low byte, a double its bit
 * pattern). A type the channel does not take is ignored. Returns at once. */
void TKDRV_CALL OutputRequest(void* instance, uint32_t channel, uint32_t type, uint64_t value);

/* The host's completion hooks: nothing to do, kept for hosts that call them.
 * InputFinalized and OutputFinalized write 0 into *result (when not NULL)
 * and return 1. */
void TKDRV_CALL InputRequestCompleted(void* unused);
uint8_t TKDRV_CALL InputFinalized(void* unused1, void* unused2, int32_t* result);
void TKDRV_CALL OutputRequestCompleted(void* unused);
uint8_t TKDRV_CALL OutputFinalized(void* unused1, void* unused2, int32_t* result);

/* ---- The status window (UI thread) -------------------------------------- */

/* Steers the status window: command 0 hide, 1 show, 2 minimise, 3 restore,
 * 4 focus, 5 move to x = p3, y = p4, width p5, height p6, 6 enable when the
 * access level given to Init is at least p3 (else disable). Other commands,
 * and any command before Init or after Done, are ignored. */
void TKDRV_CALL DriverProc(void* instance, uint32_t command, int32_t p3, int32_t p4, int32_t p5,
                           int32_t p6);

/* Runs the work the driver threads posted for the calling thread (of every
 * instance whose UI thread it is: event lines, status texts), in the order
 * posted; returns how many pieces ran. See the
 * pumping rule above. On Windows it also dispatches the messages of the
 * library's windows, for hosts without a message loop. */
uint32_t TKDRV_CALL ProcessMessages(void);

/* Copies status text item (a TK_STATUS_... number) into buffer (out,
 * host-owned, size bytes): at most size - 1 bytes and a zero (nothing when
 * buffer is NULL or size is 0). Returns the length of the whole text, so a
 * host can retry with a larger buffer. Unknown items, and every item before
 * Init and after Done, give an empty text and 0. */
uint32_t TKDRV_CALL GetStatusText(void* instance, uint32_t item, char* buffer, uint32_t size);

/* ---- Channel and station descriptions of the loaded configuration (any
 * thread between Init and Done; they do not pump) ---------------------------- */

/* Channel kinds (TkChannelInfo.kind). 1..38 are the kinds of the driver's
 * channel map: the ranges, the named status and command channels of a station
 * (named after their keywords in the parameter file), memory-block elements and
 * block reads. */
enum {
  TK_KIND_NONE = 0,
  TK_KIND_BI = 1,
  TK_KIND_BO = 2,
  TK_KIND_AI = 3,
  TK_KIND_CT = 4,
  TK_KIND_MI = 5,
  TK_KIND_MO = 6,
  TK_KIND_ERROR_NO_ANSWER = 7,
  TK_KIND_ERROR_IN_MESS = 8,
  TK_KIND_SILENCE_TIME = 9,
  TK_KIND_SLEEP_TIME = 10,
  TK_KIND_ERR_COUNT = 11,
  TK_KIND_VIDEO = 12, /* four text lines; index 1..4 */
  TK_KIND_OUT_READ_AI_MELDOR = 13,
  TK_KIND_OUT_READ_CT = 14,
  TK_KIND_OUT_WRITE_BO = 15,
  TK_KIND_OUT_WRITE_MO = 16,
  TK_KIND_IN_NOW_COMM = 17,
  TK_KIND_IN_LAST_COM_ERR = 18,
  TK_KIND_BI_NEW_BI = 19,
  TK_KIND_BI_NEW_AI = 20,
  TK_KIND_BI_NEW_CT = 21,
  TK_KIND_BI_NEW_MI = 22,
  TK_KIND_BI_NEW_ERR_CONTROL = 23,
  TK_KIND_OUT_WRITE_RESTART = 24,
  TK_KIND_OUT_READ_BI = 25,
  TK_KIND_OUT_READ_KI = 26,
  TK_KIND_OUT_WRITE_KO = 27,
  TK_KIND_OUT_READ_AI = 28,
  TK_KIND_OUT_CONNECT_MODEM = 29,
  TK_KIND_IN_CONNECTING_MODEM = 30,
  TK_KIND_IN_CONNECTED_MODEM = 31,
  TK_KIND_IN_ACTIVE_MESSAGE = 32,
  TK_KIND_OUT_WRITE_ALL_BO_MO = 33,
  TK_KIND_BLOCK_ELEMENT = 34, /* index: the element within its memory block */
  TK_KIND_BLOCK_READ = 35,    /* the block's read command (CHANNEL_READ); index 1 */
  TK_KIND_MSG_COUNTER = 36,
  TK_KIND_NAME = 37,
  TK_KIND_CALL_CODE = 38,
  TK_KIND_VARIABLE =
      39,             /* a station variable (QQ line); index: its place in the station's QQ list */
  TK_KIND_DRIVER = 40 /* a driver-wide channel (TK_CH_...); station 0, index 0 */
};

/* TkChannelInfo.access bits. */
enum { TK_ACCESS_READ = 1, TK_ACCESS_WRITE = 2 };

typedef struct TkChannelInfo {
  uint32_t station;   /* station slot 1..100; 0 for a driver-wide channel */
  uint32_t kind;      /* TK_KIND_... */
  uint32_t index;     /* 1-based item within the kind (BI 3 = 3; block element; Video line) */
  uint32_t access;    /* TK_ACCESS_READ and/or TK_ACCESS_WRITE */
  uint32_t readType;  /* the TK_TYPE_... GetInput answers in; 0 when not readable */
  uint32_t writeType; /* the TK_TYPE_... OutputRequest acts on; 0 when not writable */
  char name[32];      /* "BI", "BO", "AI", "CT", "MI", "MO", the named channel's keyword
                         ("ErrorNoAnswer", "out_read_BI", ...), "MB" for a block element,
                         "CHANNEL_READ" for a block read, "QQ", "driver" */
} TkChannelInfo;

/* What channel `channel` is in the instance's loaded configuration (after Init
 * has loaded a parameter file). Returns 1 and fills *info; 0, with *info zeroed,
 * when neither a station nor the driver answers the number, without a loaded
 * configuration, or for a nil instance. The answer is the driver's own: a
 * station variable first, then a driver-wide channel where GetInput or
 * OutputRequest takes the number before the stations, then the first station
 * (lowest slot) that claims it; the statistics channels 486..499 are read from
 * a station that claims them and only otherwise from the driver.
 * A number the driver takes on one path only (e.g. TK_CH_HISTORY_STATION is
 * written to the driver, but read from a station channel 60000) is described
 * as TK_KIND_DRIVER; readType and writeType still say what each path does.
 * TK_CH_FRAMES_SENT (486) and TK_CH_SAVE_HISTORY (65415) act and then also
 * reach a station channel with their number; writeType is then the driver's.
 * A station variable is delivered in any type; readType is its own type
 * (BYTE u8, WORD u16, INTEGER i16, CARDINAL u32, LONGINT i32, REAL float,
 * STRING text), and every numeric type is sent (a STRING variable is not).
 * Any thread; cheap (one look-up in the channel index). */
uint8_t TKDRV_CALL DescribeChannel(void* instance, uint32_t channel, TkChannelInfo* info);

typedef struct TkStationInfo {
  uint32_t slot;     /* 1..100, position in the file */
  uint32_t address;  /* the station's line address */
  uint32_t dialUp;   /* 1 when it has a phone number */
  uint32_t count[6]; /* BI, BO, AI, CT, MI, MO */
  uint32_t first[6]; /* first channel of each range (0 when the count is 0) */
  char name[256];    /* Windows-1250 */
} TkStationInfo;

/* The number of stations of the loaded configuration (0 without one). */
uint32_t TKDRV_CALL GetStationCount(void* instance);
/* Station `slot` (1..GetStationCount) of the loaded configuration: 1 and *info
 * filled; 0, with *info zeroed, when there is no such station. */
uint8_t TKDRV_CALL GetStationInfo(void* instance, uint32_t slot, TkStationInfo* info);

/* ---- Parameter-file check without a line (any thread, no instance) ------- */

/* TkCheckIssue.code: warnings the driver does not give when it loads a file. */
enum {
  TK_CHECK_NOT_CP1250 = 1,    /* the file is UTF-8 (valid multi-byte sequences and no byte outside
                                 one): its texts reach the stations and hosts garbled; at the first
                                 multi-byte character */
  TK_CHECK_COUNT_CUT = 2,     /* a count (keyword NUM_...) is not taken as written: value as
                                 written -> limit, the count the station gets (its maximum, or the
                                 low byte of the number when that lies below the maximum) */
  TK_CHECK_RANGE_OVERLAP = 3, /* a channel range of station `station` (keyword CHANNEL_... or
                                 ORIGINAL_CHANNELS) shares channels with one of station `other`,
                                 the lower slot, which answers them; value: the first shared one */
  TK_CHECK_HIDES_DRIVER_CHANNEL = 4 /* station channel `value` (the first of the keyword's
                                       channels) is a driver-wide number (TK_CH_..., the
                                       statistics 486..499): the station and the driver do not
                                       both get it */
};

typedef struct TkCheckIssue {
  uint32_t code;    /* TK_CHECK_... */
  uint32_t line;    /* 1-based line in the file, 0 when not tied to a line */
  uint32_t column;  /* 1-based column (bytes) */
  uint32_t station; /* slot, 0 when none */
  uint32_t value;   /* the count as written / the channel */
  uint32_t limit;   /* the count the station gets / 0 */
  uint32_t other;   /* the other station of an overlap / 0 */
  char keyword[32]; /* the keyword concerned, e.g. "NUM_BINAR_IN"; "" when none */
} TkCheckIssue;

typedef struct TkCheckReport {
  uint8_t ok;      /* 1 exactly when Init would accept the file (port aside) */
  char error[256]; /* Init's text (Windows-1250, at most 80 characters); "" when ok */
  uint32_t errorLine, errorColumn; /* where the reader stood when it failed: the start of the
                                      last item it read, or the end of the text when it had
                                      read everything; 0 when the file could not be read */
  uint32_t issueCount;             /* all warnings found; at most 64 are stored */
  TkCheckIssue issues[64];
} TkCheckReport;

/* Reads the parameter file `path` with the driver's own reader, without an
 * instance: no port is opened, no thread started, no file or log written.
 * Fills *report (zeroed first) and returns report->ok; 0 for a nil report.
 * Warnings are also given for a file that fails, as far as it was read. Any
 * thread. */
uint8_t TKDRV_CALL CheckParameterFile(const char* path, TkCheckReport* report);

/* ---- Function pointer types, for hosts that load the library at run time
 * (dlopen/dlsym, LoadLibrary/GetProcAddress) under the names above. -------- */
typedef int32_t(TKDRV_CALL* TkVersionFn)(void);
typedef uint8_t(TKDRV_CALL* TkCheckFn)(void);
typedef int32_t(TKDRV_CALL* TkGetDriverInfoFn)(int32_t unused, char* buffer);
typedef void(TKDRV_CALL* TkQueryProcFn)(void* unused1, uint32_t code, const char* name,
                                        void* unused4, TkQueryReply* reply);
typedef const char*(TKDRV_CALL* TkLibraryVersionFn)(void);
typedef void(TKDRV_CALL* TkSetComDeviceFn)(uint32_t port, const char* path);
typedef void(TKDRV_CALL* TkSetHostDirectoryFn)(const char* directory);
typedef void*(TKDRV_CALL* TkMakeDriverFn)(void);
typedef void(TKDRV_CALL* TkDisposeDriverFn)(void* instance);
typedef uint8_t(TKDRV_CALL* TkInitFn)(void* instance, int32_t fileNameCapacity,
                                      const char* paramFile, void* unused4, char* nameAndError,
                                      uint32_t accessLevel, void* unused7, uint32_t reserved8,
                                      uint32_t reserved9);
typedef void(TKDRV_CALL* TkDoneFn)(void* instance);
typedef uint8_t(TKDRV_CALL* TkBufferInfoFn)(void* instance, uint32_t id, uint8_t type,
                                            uint32_t size);
typedef void(TKDRV_CALL* TkSetBufferAddrFn)(void* instance, uint32_t id, void* buffer);
typedef void(TKDRV_CALL* TkGetInputFn)(void* instance, uint32_t channel, TkValueRecord* record);
typedef void(TKDRV_CALL* TkInputRequestFn)(void* instance, uint32_t channel);
typedef void(TKDRV_CALL* TkOutputRequestFn)(void* instance, uint32_t channel, uint32_t type,
                                            uint64_t value);
typedef void(TKDRV_CALL* TkInputRequestCompletedFn)(void* unused);
typedef uint8_t(TKDRV_CALL* TkInputFinalizedFn)(void* unused1, void* unused2, int32_t* result);
typedef void(TKDRV_CALL* TkOutputRequestCompletedFn)(void* unused);
typedef uint8_t(TKDRV_CALL* TkOutputFinalizedFn)(void* unused1, void* unused2, int32_t* result);
typedef void(TKDRV_CALL* TkDriverProcFn)(void* instance, uint32_t command, int32_t p3, int32_t p4,
                                         int32_t p5, int32_t p6);
typedef uint32_t(TKDRV_CALL* TkProcessMessagesFn)(void);
typedef uint32_t(TKDRV_CALL* TkGetStatusTextFn)(void* instance, uint32_t item, char* buffer,
                                                uint32_t size);
typedef uint8_t(TKDRV_CALL* TkDescribeChannelFn)(void* instance, uint32_t channel,
                                                 TkChannelInfo* info);
typedef uint32_t(TKDRV_CALL* TkGetStationCountFn)(void* instance);
typedef uint8_t(TKDRV_CALL* TkGetStationInfoFn)(void* instance, uint32_t slot, TkStationInfo* info);
typedef uint8_t(TKDRV_CALL* TkCheckParameterFileFn)(const char* path, TkCheckReport* report);

#if !defined(_WIN32)
/* A descriptor for the host's own poll/select/epoll loop: readable while work
 * posted for the instance's UI thread waits, no longer readable once
 * ProcessMessages (or any export on that thread) has run it. Owned by the
 * driver (never close it), valid from Init to Done; -1 without Init or for a
 * NULL instance. UI thread. The Windows DLL has no such export: its message
 * window wakes the host's message loop. */
int32_t TKDRV_CALL GetWakeFd(void* instance);
typedef int32_t(TKDRV_CALL* TkGetWakeFdFn)(void* instance);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TKDRV_TKDRV_H */
