/* A minimal tkdrv host in C (C89): docs/api.md walks through it.
 *
 *   host [--device PATH] [--host-dir DIR] [--seconds N] PARAMETER_FILE
 *
 * It starts the driver with the parameter file (examples/stations.par), asks
 * station 1 for its binary and analog inputs, prints a few of them, writes 1
 * to the station's binary output 1 (channel 97), waits until the frame has
 * gone out, and stops. --device points COM1 of the file at PATH (a serial
 * device, or the station simulator's pseudo-terminal).
 *
 * Built linked against the library (CMake: tkdrv::tkdrv; pkg-config: tkdrv),
 * or, with -DHOST_DLOPEN, loading libtkdrv.so.5 at run time through the
 * header's function pointer types (link with -ldl on older systems).
 *
 * Exit status: 0 when the values were read and the write went out, 1 on a
 * usage error, 2 when the library or Init failed, 3 when the station did not
 * answer in time. */
#define _POSIX_C_SOURCE 200112L

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <tkdrv/tkdrv.h>

#ifdef HOST_DLOPEN
#include <dlfcn.h>
#endif

/* Station 1 of examples/stations.par (ORIGINAL_CHANNELS: slot 1 owns 1..500). */
#define CH_BI1 1           /* binary inputs 1..16 */
#define CH_BO1 97          /* binary outputs 1..8 */
#define CH_AI1 193         /* analog inputs 1..8 */
#define CH_BI_NEW 466      /* bi_new_BI: binary inputs arrived */
#define CH_AI_NEW 467      /* bi_new_AI: analog inputs arrived */
#define CH_OUT_READ_BI 472 /* write 1: read the binary inputs */
#define CH_OUT_READ_AI 475 /* write 1: read the analog inputs */

/* The exports this host uses, as function pointers: filled with dlsym, or
 * with the linked functions themselves. */
struct Api {
  TkVersionFn Version;
  TkGetDriverInfoFn GetDriverInfo;
  TkLibraryVersionFn LibraryVersion;
  TkSetComDeviceFn SetComDevice;
  TkSetHostDirectoryFn SetHostDirectory;
  TkMakeDriverFn MakeDriver;
  TkInitFn Init;
  TkGetInputFn GetInput;
  TkOutputRequestFn OutputRequest;
  TkProcessMessagesFn ProcessMessages;
  TkGetWakeFdFn GetWakeFd;
  TkGetStatusTextFn GetStatusText;
  TkDoneFn Done;
  TkDisposeDriverFn DisposeDriver;
};

#ifdef HOST_DLOPEN
#define HOST_STRING2(x) #x
#define HOST_STRING(x) HOST_STRING2(x)

/* ISO C has no conversion from void* to a function pointer: copy the bytes,
 * as POSIX allows for dlsym's result. */
static int Lookup(void* library, const char* name, void* function, size_t size) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "host: %s not found: %s\n", name, dlerror());
    return 0;
  }
  memcpy(function, &symbol, size);
  return 1;
}
#define LOOKUP(api, name) Lookup(library, #name, &(api)->name, sizeof((api)->name))

static int LoadApi(struct Api* api) {
  /* The runtime name: libtkdrv.so.MAJOR (libtkdrv.so only comes with the
   * development files). */
  void* library = dlopen("libtkdrv.so." HOST_STRING(TKDRV_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "host: %s\n", dlerror());
    return 0;
  }
  /* The library stays loaded until the process ends. */
  return LOOKUP(api, Version) && LOOKUP(api, GetDriverInfo) && LOOKUP(api, LibraryVersion) &&
         LOOKUP(api, SetComDevice) && LOOKUP(api, SetHostDirectory) && LOOKUP(api, MakeDriver) &&
         LOOKUP(api, Init) && LOOKUP(api, GetInput) && LOOKUP(api, OutputRequest) &&
         LOOKUP(api, ProcessMessages) && LOOKUP(api, GetWakeFd) && LOOKUP(api, GetStatusText) &&
         LOOKUP(api, Done) && LOOKUP(api, DisposeDriver);
}
#else
static int LoadApi(struct Api* api) {
  api->Version = Version;
  api->GetDriverInfo = GetDriverInfo;
  api->LibraryVersion = LibraryVersion;
  api->SetComDevice = SetComDevice;
  api->SetHostDirectory = SetHostDirectory;
  api->MakeDriver = MakeDriver;
  api->Init = Init;
  api->GetInput = GetInput;
  api->OutputRequest = OutputRequest;
  api->ProcessMessages = ProcessMessages;
  api->GetWakeFd = GetWakeFd;
  api->GetStatusText = GetStatusText;
  api->Done = Done;
  api->DisposeDriver = DisposeDriver;
  return 1;
}
#endif

static struct Api api;

/* Waits up to milliseconds for the driver's UI work and runs it whenever the
 * wake descriptor says some is waiting: the place of the host's own event
 * loop. The driver thread never waits for this work; it only keeps the event
 * list and the status texts current. */
static void Pump(void* driver, unsigned milliseconds) {
  struct pollfd wake;
  wake.fd = api.GetWakeFd(driver);
  wake.events = POLLIN;
  wake.revents = 0;
  if (poll(&wake, wake.fd >= 0 ? 1 : 0, (int)milliseconds) > 0) api.ProcessMessages();
}

/* The record's type is an input: it says which value the host wants. */
static uint8_t ReadBool(void* driver, uint32_t channel) {
  TkValueRecord record;
  memset(&record, 0, sizeof record);
  record.type = TK_TYPE_BOOL;
  api.GetInput(driver, channel, &record);
  return record.value[0];
}

static double ReadDouble(void* driver, uint32_t channel) {
  TkValueRecord record;
  double value;
  memset(&record, 0, sizeof record);
  record.type = TK_TYPE_DOUBLE;
  api.GetInput(driver, channel, &record);
  memcpy(&value, record.value, sizeof value); /* little-endian, as the host */
  return value;
}

/* A boolean goes as the low byte of the 8 value bytes. */
static void WriteBool(void* driver, uint32_t channel, int value) {
  api.OutputRequest(driver, channel, TK_TYPE_BOOL, value ? 1u : 0u);
}

/* Milliseconds on the monotonic clock. */
static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Pumps until the channel reads true or the time is up. */
static int WaitForBool(void* driver, uint32_t channel, unsigned milliseconds) {
  const double end = NowMs() + milliseconds;
  while (NowMs() < end) {
    if (ReadBool(driver, channel)) return 1;
    Pump(driver, 100);
  }
  return ReadBool(driver, channel);
}

static void PrintStatus(void* driver, uint32_t item, const char* label) {
  char text[256];
  api.GetStatusText(driver, item, text, sizeof text);
  printf("%s: %s\n", label, text); /* Windows-1250 text */
}

int main(int argc, char** argv) {
  const char* device = NULL;
  const char* hostDir = NULL;
  unsigned seconds = 10;
  char parameterFile[260];
  char nameAndError[256];
  char info[32];
  void* driver;
  int i, status = 0;
  double framesSent;

  for (i = 1; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (strcmp(argv[i], "--device") == 0) {
      device = argv[i + 1];
    } else if (strcmp(argv[i], "--host-dir") == 0) {
      hostDir = argv[i + 1];
    } else if (strcmp(argv[i], "--seconds") == 0) {
      seconds = (unsigned)atoi(argv[i + 1]);
    } else {
      break;
    }
  }
  if (i != argc - 1 || strlen(argv[i]) >= sizeof parameterFile) {
    fprintf(stderr, "usage: host [--device PATH] [--host-dir DIR] [--seconds N] PARAMETER_FILE\n");
    return 1;
  }
  strcpy(parameterFile, argv[i]);

  /* 1. The library and its identification. */
  if (!LoadApi(&api)) return 2;
  api.GetDriverInfo(0, info);
  printf("driver: %s, interface 0x%lx, library %s (header %s)\n", info,
         (unsigned long)api.Version(), api.LibraryVersion(), TKDRV_VERSION_STRING);

  /* 2. Process-wide settings, before Init. */
  if (device != NULL) api.SetComDevice(1, device);
  if (hostDir != NULL) api.SetHostDirectory(hostDir);

  /* 3. One instance; Init reads the parameter file, opens COM1 and starts the
   * driver thread. This thread becomes the instance's UI thread. */
  driver = api.MakeDriver();
  if (driver == NULL) return 2;
  strcpy(nameAndError, "HOST"); /* in: our name for the driver */
  if (!api.Init(driver, (int32_t)sizeof parameterFile, parameterFile, NULL, nameAndError, 0, NULL,
                0, 0)) {
    fprintf(stderr, "host: Init failed: %s\n", nameAndError); /* out: the reason */
    api.DisposeDriver(driver);
    return 2;
  }
  PrintStatus(driver, TK_STATUS_CAPTION, "caption");
  PrintStatus(driver, TK_STATUS_COM, "line");

  /* 4. Read: this file switches the automatic polling off (a QQ and a PHONE
   * station), so the host asks station 1 for its inputs and waits for them. */
  WriteBool(driver, CH_OUT_READ_BI, 1);
  WriteBool(driver, CH_OUT_READ_AI, 1);
  if (!WaitForBool(driver, CH_BI_NEW, seconds * 1000u) ||
      !WaitForBool(driver, CH_AI_NEW, seconds * 1000u)) {
    fprintf(stderr, "host: station 1 did not answer\n");
    status = 3;
  } else {
    printf("BI 1..4: %u %u %u %u\n", ReadBool(driver, CH_BI1), ReadBool(driver, CH_BI1 + 1),
           ReadBool(driver, CH_BI1 + 2), ReadBool(driver, CH_BI1 + 3));
    printf("AI 3: %.3f\n", ReadDouble(driver, CH_AI1 + 2));

    /* 5. Write binary output 1 and wait until the frame has gone out. */
    framesSent = ReadDouble(driver, TK_CH_FRAMES_SENT);
    WriteBool(driver, CH_BO1, 1);
    {
      const double end = NowMs() + seconds * 1000.0;
      int sent = 0;
      while (!sent && NowMs() < end) {
        Pump(driver, 100);
        sent = ReadDouble(driver, TK_CH_QUEUED_WRITES) == 0.0 &&
               ReadDouble(driver, TK_CH_FRAMES_SENT) > framesSent;
      }
      i = sent;
    }
    if (!i) {
      fprintf(stderr, "host: the write did not go out\n");
      status = 3;
    } else {
      printf("BO 1 written\n");
    }
    printf("frames sent %.0f, received %.0f\n", ReadDouble(driver, TK_CH_FRAMES_SENT),
           ReadDouble(driver, TK_CH_FRAMES_RECEIVED));
  }

  /* 6. Stop: Done stops the driver thread and closes the line; DisposeDriver
   * frees the instance. */
  api.Done(driver);
  api.DisposeDriver(driver);
  return status;
}
