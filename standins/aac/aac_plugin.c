/* The stand-in encoder plug-in: the two exports, and the plug-in's objects with their method
   tables built by hand. Every method records its call in the log (aac_log.h); the audio goes
   into an MPEG-4 file (pcm_mp4.h); the host object is checked in SetHost (host_check.h).

   Conventions, as a 32-bit Windows caller expects them: QueryInterface, AddRef and Release are
   __stdcall ("this" on the stack); every other method is __thiscall ("this" in ECX); both remove
   their own arguments. The exports use the C convention. Positions the bridge has no business
   calling hold a method that logs "FAIL UNEXPECTED". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "aac_guids.h"
#include "aac_log.h"
#include "host_check.h"
#include "pcm_mp4.h"

#define AAC_THISCALL __attribute__((thiscall))
#define AAC_STDCALL __attribute__((stdcall))
#define AAC_CDECL __attribute__((cdecl))

#ifndef PWAAC_VARIANT
#define PWAAC_VARIANT "aac"
#endif

typedef struct Object {
  const void* vtbl;
  const char* name;
} Object;

/* ---- method tables, position by position ---- */

#define IUNKNOWN_SLOTS                                                                 \
  int32_t(AAC_STDCALL* QueryInterface)(Object * self, const AacGuid* iid, void** out); \
  uint32_t(AAC_STDCALL* AddRef)(Object * self);                                        \
  uint32_t(AAC_STDCALL* Release)(Object * self)

typedef int32_t(AAC_THISCALL* OwnSlot)(Object* self);

typedef struct PrimaryTable {
  IUNKNOWN_SLOTS;
} PrimaryTable;

typedef struct FactoryTable {
  IUNKNOWN_SLOTS;
  OwnSlot own3;
  int32_t(AAC_THISCALL* CreateEncoder)(Object* self, uint32_t kind, Object** out);
} FactoryTable;

typedef struct EncoderTable {
  IUNKNOWN_SLOTS;
  OwnSlot own3, own4;
  int32_t(AAC_THISCALL* SetHost)(Object* self, void* hostEvents, int32_t* status);
  int32_t(AAC_THISCALL* EndSettings)(Object* self);
} EncoderTable;

typedef struct NegotiatorTable {
  OwnSlot own0, own1;
  int32_t(AAC_THISCALL* OpenInstance)(Object* self, Object** instance, const uint32_t* format,
                                      int32_t* status);
} NegotiatorTable;

typedef struct ConfigTable {
  OwnSlot own0, own1, own2;
  int32_t(AAC_THISCALL* Configure)(Object* self);
} ConfigTable;

typedef struct InstanceTable {
  IUNKNOWN_SLOTS;
} InstanceTable;

typedef struct InputTable {
  OwnSlot own0, own1, own2;
  int32_t(AAC_THISCALL* WritePcm)(Object* self, const void* data, uint32_t byteCount,
                                  uint32_t* written, int32_t* status);
} InputTable;

typedef int32_t(AAC_THISCALL* TextSetter)(Object* self, const char* text);
typedef struct TextTagsTable {
  OwnSlot own0, own1, own2;
  TextSetter SetTitle, SetArtist, SetAlbum, SetYear, SetCategory;
} TextTagsTable;

typedef struct TrackNumberTable {
  OwnSlot own0, own1, own2, own3;
  int32_t(AAC_THISCALL* SetTrackNumber)(Object* self, uint32_t number);
} TrackNumberTable;

typedef struct OutputFileTable {
  OwnSlot own0, own1, own2;
  int32_t(AAC_THISCALL* SetOutputPath)(Object* self, const char* path, int32_t* status);
} OutputFileTable;

typedef struct ControlTable {
  OwnSlot own0, own1, own2;
  int32_t(AAC_THISCALL* Start)(Object* self, int32_t* status);
  int32_t(AAC_THISCALL* Stop)(Object* self, int32_t* status);
} ControlTable;

/* ---- the objects ---- */

extern const PrimaryTable kPrimaryTable;
extern const FactoryTable kFactoryTable;
extern const EncoderTable kEncoderTable;
extern const NegotiatorTable kNegotiatorTable;
extern const ConfigTable kConfigTable;
extern const InstanceTable kInstanceTable;
extern const InputTable kInputTable;
extern const TextTagsTable kTextTagsTable;
extern const TrackNumberTable kTrackNumberTable;
extern const OutputFileTable kOutputFileTable;
extern const ControlTable kControlTable;

static Object g_primary = {&kPrimaryTable, "primary"};
static Object g_factory = {&kFactoryTable, "factory"};
static Object g_encoder = {&kEncoderTable, "encoder"};
static Object g_negotiator = {&kNegotiatorTable, "negotiator"};
static Object g_config = {&kConfigTable, "config"};
static Object g_instance = {&kInstanceTable, "instance"};
static Object g_input = {&kInputTable, "input"};
static Object g_textTags = {&kTextTagsTable, "texttags"};
static Object g_trackNumber = {&kTrackNumberTable, "tracknumber"};
static Object g_outputFile = {&kOutputFileTable, "outputfile"};
static Object g_control = {&kControlTable, "control"};

/* ---- state of the one encoder ---- */

static struct {
  int32_t* status;     /* the first status cell seen; every later one must be the same */
  uint32_t* writeCell; /* likewise for WritePcm's third argument */
  void* host;          /* the host object of SetHost */
  const uint32_t* format;
  const char* path;
  char pathText[300];
  int configMode;
  AacMp4* mp4;
  int stored; /* the movie box has been written */
  AacTags tags;
} g;

static int32_t Result(void) {
  return AacOption(PWAAC_FAIL) ? PWAAC_E_FAIL : PWAAC_S_OK;
}

/* A method reached with the wrong object in "this" (ECX for __thiscall) was called through the
   wrong convention or the wrong pointer. */
static void CheckThis(const Object* self, const Object* expected, const char* method) {
  if (self != expected) AacLog("FAIL BADTHIS %s.%s this=%p", expected->name, method, (void*)self);
}

static void TouchStatus(int32_t* status, const char* method) {
  if (status == NULL) {
    AacLog("FAIL %s null status cell", method);
    return;
  }
  if (g.status == NULL) g.status = status;
  if (status != g.status)
    AacLog("FAIL %s status cell %p differs from %p", method, (void*)status, (void*)g.status);
  *status = AacOption(PWAAC_FAIL) ? (int32_t)0xDEADBEEF : 0;
}

#define OWN_SLOT(object, position)                                     \
  static int32_t AAC_THISCALL object##Own##position(Object* self) {    \
    (void)self;                                                        \
    AacLog("FAIL UNEXPECTED call of " #object " position " #position); \
    return PWAAC_E_FAIL;                                               \
  }

OWN_SLOT(factory, 3)
OWN_SLOT(encoder, 3)
OWN_SLOT(encoder, 4)
OWN_SLOT(negotiator, 0)
OWN_SLOT(negotiator, 1)
OWN_SLOT(config, 0)
OWN_SLOT(config, 1)
OWN_SLOT(config, 2)
OWN_SLOT(input, 0)
OWN_SLOT(input, 1)
OWN_SLOT(input, 2)
OWN_SLOT(texttags, 0)
OWN_SLOT(texttags, 1)
OWN_SLOT(texttags, 2)
OWN_SLOT(tracknumber, 0)
OWN_SLOT(tracknumber, 1)
OWN_SLOT(tracknumber, 2)
OWN_SLOT(tracknumber, 3)
OWN_SLOT(outputfile, 0)
OWN_SLOT(outputfile, 1)
OWN_SLOT(outputfile, 2)
OWN_SLOT(control, 0)
OWN_SLOT(control, 1)
OWN_SLOT(control, 2)

/* ---- IUnknown of the three queried objects ---- */

typedef struct Offer {
  const AacGuid* iid;
  Object* object;
  unsigned withheldBy; /* the option that makes the object refuse this identifier */
} Offer;

static int32_t Query(Object* self, Object* expected, const Offer* offers, size_t count,
                     const AacGuid* iid, void** out) {
  CheckThis(self, expected, "QueryInterface");
  char text[39];
  AacGuidText(iid, text);
  if (out == NULL) {
    AacLog("QueryInterface %s %s null-out", expected->name, text);
    return PWAAC_E_POINTER;
  }
  *out = NULL;
  if (iid != NULL && AacSameGuid(iid, &kAacIidUnknown)) *out = expected;
  for (size_t i = 0; iid != NULL && i < count; ++i) {
    if (AacSameGuid(iid, offers[i].iid) && !AacOption(offers[i].withheldBy))
      *out = offers[i].object;
  }
  AacLog("QueryInterface %s %s %s", expected->name, text, *out != NULL ? "ok" : "none");
  return *out != NULL ? Result() : PWAAC_E_NOINTERFACE;
}

/* The objects are static: the counts are nominal, and the bridge is not expected to use them. */
#define REFCOUNT_METHODS(object)                              \
  static uint32_t AAC_STDCALL object##AddRef(Object* self) {  \
    AacLog("AddRef " #object " this=%p", (void*)self);        \
    return 2;                                                 \
  }                                                           \
  static uint32_t AAC_STDCALL object##Release(Object* self) { \
    AacLog("Release " #object " this=%p", (void*)self);       \
    return 1;                                                 \
  }

REFCOUNT_METHODS(primary)
REFCOUNT_METHODS(factory)
REFCOUNT_METHODS(encoder)
REFCOUNT_METHODS(instance)

static int32_t AAC_STDCALL PrimaryQueryInterface(Object* self, const AacGuid* iid, void** out) {
  static const Offer kOffers[] = {{&kAacIidEncoderFactory, &g_factory, 0}};
  return Query(self, &g_primary, kOffers, 1, iid, out);
}

static int32_t AAC_STDCALL FactoryQueryInterface(Object* self, const AacGuid* iid, void** out) {
  return Query(self, &g_factory, NULL, 0, iid, out);
}

static int32_t AAC_STDCALL EncoderQueryInterface(Object* self, const AacGuid* iid, void** out) {
  static const Offer kOffers[] = {{&kAacIidFormatNegotiator, &g_negotiator, 0},
                                  {&kAacIidEncoderConfig, &g_config, 0}};
  return Query(self, &g_encoder, kOffers, 2, iid, out);
}

static int32_t AAC_STDCALL InstanceQueryInterface(Object* self, const AacGuid* iid, void** out) {
  static const Offer kOffers[] = {
      {&kAacIidEncoderInput, &g_input, PWAAC_NO_INPUT},
      {&kAacIidTextTags, &g_textTags, PWAAC_NO_TEXTTAGS},
      {&kAacIidTrackNumber, &g_trackNumber, PWAAC_NO_TRACKNUMBER},
      {&kAacIidOutputFile, &g_outputFile, PWAAC_NO_OUTPUTFILE},
      {&kAacIidEncodeControl, &g_control, PWAAC_NO_CONTROL},
  };
  return Query(self, &g_instance, kOffers, sizeof kOffers / sizeof kOffers[0], iid, out);
}

/* ---- the plug-in's own methods ---- */

static int32_t AAC_THISCALL CreateEncoder(Object* self, uint32_t kind, Object** out) {
  CheckThis(self, &g_factory, "CreateEncoder");
  AacLog("CreateEncoder %lu", (unsigned long)kind);
  if (out == NULL) {
    AacLog("FAIL CreateEncoder null out pointer");
    return PWAAC_E_POINTER;
  }
  *out = &g_encoder;
  return Result();
}

static int32_t AAC_THISCALL SetHost(Object* self, void* hostEvents, int32_t* status) {
  CheckThis(self, &g_encoder, "SetHost");
  AacLog("SetHost");
  g.host = hostEvents;
  if (!AacOption(PWAAC_NO_HOSTCHECK)) AacCheckHost(hostEvents);
  TouchStatus(status, "SetHost");
  return Result();
}

static int32_t AAC_THISCALL EndSettings(Object* self) {
  CheckThis(self, &g_encoder, "EndSettings");
  AacLog("EndSettings");
  return Result();
}

static int32_t AAC_THISCALL OpenInstance(Object* self, Object** instance, const uint32_t* format,
                                         int32_t* status) {
  CheckThis(self, &g_negotiator, "OpenInstance");
  if (format == NULL)
    AacLog("OpenInstance null-format");
  else
    AacLog("OpenInstance %lu %lu %lu", (unsigned long)format[0], (unsigned long)format[1],
           (unsigned long)format[2]);
  g.format = format;
  TouchStatus(status, "OpenInstance");
  if (instance == NULL) {
    AacLog("FAIL OpenInstance null out pointer");
    return PWAAC_E_POINTER;
  }
  *instance = &g_instance;
  return Result();
}

static int32_t AAC_THISCALL Configure(Object* self) {
  CheckThis(self, &g_config, "Configure");
  /* The settings dialog of a real encoder; here it is done at once. */
  AacLog("Configure");
  return Result();
}

/* ---- the ways a plug-in in the field ends its host's process ---- */

/* A write through a null pointer: a real page fault (the compiler cannot see that the pointer is
   null, so it neither drops the write nor turns it into a trap of its own). */
static void AccessViolation(void) {
  volatile int* volatile nowhere = NULL;
  *nowhere = 1;
}

static DWORD WINAPI CrashingThread(void* unused) {
  (void)unused;
  AccessViolation();
  return 0;
}

/* "child": a helper process of the plug-in's own, started the way plug-ins run a tool and read
   its output: with handle inheritance, so that it gets every inheritable handle of the process. */
static void StartChild(void) {
  char command[1024];
  strncpy(command, AacChildCommand(), sizeof command - 1);
  command[sizeof command - 1] = '\0';
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (command[0] == '\0' ||
      !CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    AacLog("child error=%lu", command[0] == '\0' ? 0ul : GetLastError());
    return;
  }
  AacLog("child pid=%lu", (unsigned long)process.dwProcessId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

/* The first WritePcm with one of the options that end the process there. */
static void EndInWrite(void) {
  if (AacOption(PWAAC_CRASH_IN_WRITE)) AccessViolation();
  if (AacOption(PWAAC_ZERO_IN_WRITE)) RaiseException(0, 0, 0, NULL);
  if (AacOption(PWAAC_ABORT_IN_WRITE)) abort();
  if (AacOption(PWAAC_EXIT_IN_WRITE)) ExitProcess(PWAAC_EXIT_CODE);
}

static int32_t AAC_THISCALL WritePcm(Object* self, const void* data, uint32_t byteCount,
                                     uint32_t* written, int32_t* status) {
  CheckThis(self, &g_input, "WritePcm");
  AacLog("WritePcm %lu", (unsigned long)byteCount);
  EndInWrite();
  if (data == NULL && byteCount > 0) AacLog("FAIL WritePcm null data");
  if (g.mp4 != NULL && data != NULL && !AacMp4Write(g.mp4, data, byteCount))
    AacLog("nofile write error=%lu", GetLastError());
  if (written == NULL) {
    AacLog("FAIL WritePcm null write cell");
  } else {
    if (g.writeCell == NULL) g.writeCell = written;
    if (written != g.writeCell) AacLog("FAIL WritePcm write cell differs");
    *written = AacOption(PWAAC_FAIL) ? 0xFFFFFFFFu : byteCount;
  }
  TouchStatus(status, "WritePcm");
  return Result();
}

static int32_t StoreText(Object* self, int tag, const char* method, const char* text) {
  CheckThis(self, &g_textTags, method);
  if (text == NULL) {
    AacLog("%s null", method);
    return Result();
  }
  size_t length = strlen(text);
  char* hex = (char*)malloc(2 * length + 1);
  char* copy = (char*)malloc(length + 1);
  if (hex == NULL || copy == NULL) {
    AacLog("FAIL %s out of memory", method);
    free(hex);
    free(copy);
    return PWAAC_E_FAIL;
  }
  AacHex(text, length, hex);
  AacLog("%s %s", method, hex);
  free(hex);
  memcpy(copy, text, length + 1);
  free(g.tags.text[tag]); /* a second call replaces the first */
  g.tags.text[tag] = copy;
  return Result();
}

static int32_t AAC_THISCALL SetTitle(Object* s, const char* t) {
  return StoreText(s, AAC_TAG_TITLE, "SetTitle", t);
}
static int32_t AAC_THISCALL SetArtist(Object* s, const char* t) {
  return StoreText(s, AAC_TAG_ARTIST, "SetArtist", t);
}
static int32_t AAC_THISCALL SetAlbum(Object* s, const char* t) {
  return StoreText(s, AAC_TAG_ALBUM, "SetAlbum", t);
}
static int32_t AAC_THISCALL SetYear(Object* s, const char* t) {
  return StoreText(s, AAC_TAG_YEAR, "SetYear", t);
}
static int32_t AAC_THISCALL SetCategory(Object* s, const char* t) {
  return StoreText(s, AAC_TAG_CATEGORY, "SetCategory", t);
}

static int32_t AAC_THISCALL SetTrackNumber(Object* self, uint32_t number) {
  CheckThis(self, &g_trackNumber, "SetTrackNumber");
  AacLog("SetTrackNumber %lu", (unsigned long)number);
  g.tags.hasTrack = 1;
  g.tags.track = number;
  return Result();
}

static int32_t AAC_THISCALL SetOutputPath(Object* self, const char* path, int32_t* status) {
  CheckThis(self, &g_outputFile, "SetOutputPath");
  TouchStatus(status, "SetOutputPath");
  if (path == NULL) {
    AacLog("SetOutputPath null");
    return Result();
  }
  size_t length = strnlen(path, sizeof g.pathText - 1);
  char hex[2 * sizeof g.pathText + 1];
  AacHex(path, length, hex);
  AacLog("SetOutputPath %s", hex);
  g.path = path;
  memcpy(g.pathText, path, length);
  g.pathText[length] = '\0';
  g.configMode = strcmp(g.pathText, "Config") == 0;
  if (g.configMode || AacOption(PWAAC_DISCARD) || g.mp4 != NULL) return Result();
  unsigned long error = 0;
  g.mp4 = AacMp4Create(g.pathText, &error);
  if (g.mp4 == NULL) AacLog("nofile create error=%lu", error);
  return Result();
}

static int32_t AAC_THISCALL Start(Object* self, int32_t* status) {
  CheckThis(self, &g_control, "Start");
  AacLog("Start");
  TouchStatus(status, "Start");
  /* Like an encoder that reports from a worker of its own, which it never stops. */
  if (AacOption(PWAAC_LATE_THREAD)) AacStartLateThread(g.host, g.status);
  if (AacOption(PWAAC_CHILD)) StartChild();
  if (AacOption(PWAAC_CRASH_IN_THREAD)) {
    HANDLE thread = CreateThread(NULL, 0, CrashingThread, NULL, 0, NULL);
    if (thread != NULL) CloseHandle(thread);
  }
  if (AacOption(PWAAC_CRASH_IN_START)) AccessViolation();
  return Result();
}

static void FinishFile(void) {
  if (g.mp4 == NULL || g.stored) return;
  g.stored = 1;
  uint32_t dropped = AacMp4PendingBytes(g.mp4);
  int ok = AacMp4Finish(g.mp4, &g.tags);
  AacLog("stored frames=%llu chunks=%lu dropped=%lu %s", (unsigned long long)AacMp4Frames(g.mp4),
         (unsigned long)AacMp4Chunks(g.mp4), (unsigned long)dropped, ok ? "ok" : "write-error");
}

static int32_t AAC_THISCALL Stop(Object* self, int32_t* status) {
  CheckThis(self, &g_control, "Stop");
  AacLog("Stop");
  TouchStatus(status, "Stop");
  if (AacOption(PWAAC_CRASH_IN_STOP)) AccessViolation();
  /* The movie box goes out now; the file stays open until NERO_PLUGIN_ReadyToFinish. */
  FinishFile();
  return Result();
}

/* ---- the tables ---- */

const PrimaryTable kPrimaryTable = {PrimaryQueryInterface, primaryAddRef, primaryRelease};
const FactoryTable kFactoryTable = {FactoryQueryInterface, factoryAddRef, factoryRelease,
                                    factoryOwn3, CreateEncoder};
const EncoderTable kEncoderTable = {
    EncoderQueryInterface, encoderAddRef, encoderRelease, encoderOwn3,
    encoderOwn4,           SetHost,       EndSettings};
const NegotiatorTable kNegotiatorTable = {negotiatorOwn0, negotiatorOwn1, OpenInstance};
const ConfigTable kConfigTable = {configOwn0, configOwn1, configOwn2, Configure};
const InstanceTable kInstanceTable = {InstanceQueryInterface, instanceAddRef, instanceRelease};
const InputTable kInputTable = {inputOwn0, inputOwn1, inputOwn2, WritePcm};
const TextTagsTable kTextTagsTable = {texttagsOwn0, texttagsOwn1, texttagsOwn2, SetTitle,
                                      SetArtist,    SetAlbum,     SetYear,      SetCategory};
const TrackNumberTable kTrackNumberTable = {tracknumberOwn0, tracknumberOwn1, tracknumberOwn2,
                                            tracknumberOwn3, SetTrackNumber};
const OutputFileTable kOutputFileTable = {outputfileOwn0, outputfileOwn1, outputfileOwn2,
                                          SetOutputPath};
const ControlTable kControlTable = {controlOwn0, controlOwn1, controlOwn2, Start, Stop};

/* What the bridge handed over must still be there: it owns those records until the process ends. */
static void LogRetained(const char* when) {
  if (g.format == NULL && g.path == NULL) return;
  int formatOk =
      g.format == NULL || (g.format[0] == 44100 && g.format[1] == 16 && g.format[2] == 2);
  int pathOk = g.path == NULL || strcmp(g.path, g.pathText) == 0;
  AacLog("retained%s format=%s path=%s", when, formatOk ? "ok" : "FAIL", pathOk ? "ok" : "FAIL");
}

/* At process exit, after the bridge's WinMain has returned: what many real plug-ins do when they
   are unloaded. They call the host they were given, and write the cells they were handed. */
static void LateDetach(void) {
  if (g.host == NULL)
    AacLog("hostcheck thread=detach FAIL no host was set");
  else
    AacLateHostCalls(g.host);
  LogRetained(" at=detach");
  if (g.status != NULL) *g.status = AacOption(PWAAC_FAIL) ? (int32_t)0xDEADBEEF : 0;
  if (g.writeCell != NULL) *g.writeCell = 0;
}

#ifndef PWAAC_WITHOUT_READY
/* PWAAC_CLOSED_EVENT: the output file has just been closed. Sets the event of that name and waits
   (10 s at most) for the event "<name>-held", which a program that opens the file the moment it
   is closed (as scanners, indexers and sync clients do) sets once it holds the file: the file is
   then held by the time the bridge goes on. */
static void AnnounceClosed(void) {
  const char* name = AacClosedEvent();
  if (name[0] == '\0') return;
  char heldName[MAX_PATH + 8];
  snprintf(heldName, sizeof heldName, "%s-held", name);
  HANDLE closed = CreateEventA(NULL, TRUE, FALSE, name);
  HANDLE held = CreateEventA(NULL, TRUE, FALSE, heldName);
  if (closed == NULL || held == NULL) {
    AacLog("closed-event error=%lu", GetLastError());
  } else {
    SetEvent(closed);
    AacLog("closed-event %s",
           WaitForSingleObject(held, 10000) == WAIT_OBJECT_0 ? "held" : "timeout");
  }
  if (closed != NULL) CloseHandle(closed);
  if (held != NULL) CloseHandle(held);
}
#endif

/* ---- exports ---- */

#ifndef PWAAC_WITHOUT_PRIMARY
__declspec(dllexport) int32_t AAC_CDECL NERO_PLUGIN_GetPrimaryAudioObject(Object** out) {
  char cwd[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (n == 0 || n >= sizeof cwd) strcpy(cwd, "?");
  AacLog("GetPrimaryAudioObject cwd=%s", cwd);
  if (out == NULL) {
    AacLog("FAIL GetPrimaryAudioObject null out pointer");
    return PWAAC_E_POINTER;
  }
  *out = &g_primary;
  return Result();
}
#endif

#ifndef PWAAC_WITHOUT_READY
__declspec(dllexport) int32_t AAC_CDECL NERO_PLUGIN_ReadyToFinish(void) {
  AacLog("ReadyToFinish");
  /* Without IEncodeControl there was no Stop: the file is completed here. */
  FinishFile();
  LogRetained("");
  const int closing = g.mp4 != NULL;
  AacMp4Close(g.mp4);
  g.mp4 = NULL;
  if (closing) AnnounceClosed();
  return Result();
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    AacSettingsInit();
    /* The error mode is the host's: what Windows does with this process's crashes and faults. */
    AacLog("loaded variant=" PWAAC_VARIANT " errormode=0x%04x", (unsigned)GetErrorMode());
  } else if (reason == DLL_PROCESS_DETACH && reserved != NULL) {
    /* Unloaded by the process's exit (the bridge never frees the library). */
    AacLateThreadSummary();
    if (AacOption(PWAAC_LATE_DETACH)) LateDetach();
  }
  return TRUE;
}
