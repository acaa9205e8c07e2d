#include "host_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "aac_guids.h"
#include "aac_log.h"

/* Calls fn with ECX = ecx and the count words pushed (words[0] last, so it sits nearest to the
   return address), the way a caller of a __thiscall or __stdcall method does, and leaves it to
   the callee to remove them. *espDelta receives ESP after the call minus ESP before the pushes:
   0 when the callee removed exactly the pushed words, negative when it removed too few, positive
   when too many. The stack is restored either way. Returns EAX. */
uint32_t AacProbeCall(const void* fn, void* ecx, const uint32_t* words, uint32_t count,
                      int32_t* espDelta);
__asm__(
    ".text\n"
    ".globl _AacProbeCall\n"
    "_AacProbeCall:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%ebp), %esi\n" /* words */
    "  movl 20(%ebp), %ecx\n" /* count */
    "  movl %esp, %ebx\n"     /* ESP before the pushes; EBX survives the call */
    "  jecxz 2f\n"
    "1:\n"
    "  pushl -4(%esi,%ecx,4)\n"
    "  loop 1b\n"
    "2:\n"
    "  movl 12(%ebp), %ecx\n" /* this, for __thiscall */
    "  movl 8(%ebp), %eax\n"
    "  call *%eax\n"
    "  movl %esp, %edx\n"
    "  subl %ebx, %edx\n"
    "  movl %ebx, %esp\n"
    "  movl 24(%ebp), %ecx\n"
    "  movl %edx, (%ecx)\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

/* Argument words of IHostEvents positions 3..18 and IHostIdentity positions 3 and 5. */
static const int kEventWords[19] = {-1, -1, -1, 1, 0, 0, 0, 2, 1, 1, 2, 1, 1, 7, 4, 2, 1, 2, 2};
static const int kIdentityCallbacks[2] = {3, 5};
static const AacGuid kUnknownIid = {
    0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
/* Callback arguments: null and pointers into the kernel's half of the address space, which fault
   if a callback dereferences them. */
static const uint32_t kJunkWords[7] = {0, 0xBAD00BADu, 0, 0xFEEDF00Du, 0, 0xC0DEDEADu, 0};

/* The identification texts seen by the first thread, compared with later threads. */
static const char* g_firstNames[2];

typedef struct Check {
  const char* thread;
  void* events;
  void* identity;
  int failures;
  char firstFailure[160];
  int quiet; /* count failures without logging each check */
} Check;

static void** Vtable(void* object) {
  return *(void***)object;
}

static void Expect(Check* c, int ok, const char* format, ...) __attribute__((format(printf, 3, 4)));
static void Expect(Check* c, int ok, const char* format, ...) {
  char what[160];
  va_list args;
  va_start(args, format);
  vsnprintf(what, sizeof what, format, args);
  va_end(args);
  if (!c->quiet) AacLog("hostcheck thread=%s %s %s", c->thread, what, ok ? "ok" : "FAIL");
  if (!ok && c->failures++ == 0) snprintf(c->firstFailure, sizeof c->firstFailure, "%s", what);
}

/* A side condition of a check: logged only when it does not hold. */
#define Require(c, ok, ...)               \
  do {                                    \
    if (!(ok)) Expect(c, 0, __VA_ARGS__); \
  } while (0)

/* The IUnknown methods are __stdcall: "this" is the first pushed word, ECX is not used. */
static int32_t Qi(Check* c, void* iface, const char* via, const AacGuid* iid, const char* iidName,
                  void** out, const char* outName) {
  uint32_t words[3] = {(uint32_t)(uintptr_t)iface, (uint32_t)(uintptr_t)iid,
                       (uint32_t)(uintptr_t)out};
  int32_t delta = 0;
  int32_t hr = (int32_t)AacProbeCall(Vtable(iface)[0], NULL, words, 3, &delta);
  Require(c, delta == 0, "%s.QueryInterface(%s, %s) esp=%+ld", via, iidName, outName, (long)delta);
  return hr;
}

static int32_t RefCall(Check* c, void* iface, const char* via, int position) {
  uint32_t words[1] = {(uint32_t)(uintptr_t)iface};
  int32_t delta = 0;
  int32_t count = (int32_t)AacProbeCall(Vtable(iface)[position], NULL, words, 1, &delta);
  Require(c, delta == 0, "%s.%s esp=%+ld", via, position == 1 ? "AddRef" : "Release", (long)delta);
  return count;
}
static int32_t AddRef(Check* c, void* iface, const char* via) {
  return RefCall(c, iface, via, 1);
}
static int32_t Release(Check* c, void* iface, const char* via) {
  return RefCall(c, iface, via, 2);
}

/* The shared count, read through one interface: AddRef then Release. */
static int32_t Count(Check* c, void* iface, const char* via) {
  int32_t up = AddRef(c, iface, via);
  int32_t down = Release(c, iface, via);
  Require(c, down == up - 1, "%s.AddRef=%ld then Release=%ld", via, (long)up, (long)down);
  return down;
}

static void CheckCallback(Check* c, void* iface, const char* name, int position, int words) {
  int32_t delta = 0;
  uint32_t result =
      AacProbeCall(Vtable(iface)[position], iface, kJunkWords, (uint32_t)words, &delta);
  Expect(c, delta == 0 && (result & 0xFF) == 1, "%s.%d words=%d esp=%+ld result=%u", name, position,
         words, (long)delta, (unsigned)(result & 0xFF));
}

static const char* Identification(Check* c, int position) {
  int32_t delta = 0;
  const char* text = (const char*)(uintptr_t)AacProbeCall(Vtable(c->identity)[position],
                                                          c->identity, NULL, 0, &delta);
  Require(c, delta == 0, "identity.%d words=0 esp=%+ld", position, (long)delta);
  return text;
}

static int SevenLetters(const char* text) {
  if (text == NULL || IsBadReadPtr(text, 8)) return 0;
  for (int i = 0; i < 7; ++i) {
    char ch = text[i];
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return 0;
  }
  return text[7] == '\0';
}

static void CheckQueries(Check* c, void* via, const char* viaName) {
  static const struct {
    const AacGuid* iid;
    const char* name;
    int expectIdentity;
  } kKnown[] = {{&kAacIidUnknown, "IUnknown", 0},
                {&kAacIidHostEvents, "IHostEvents", 0},
                {&kAacIidHostIdentity, "IHostIdentity", 1}};
  const char* other = via == c->events ? "identity" : "events";
  void* otherIface = via == c->events ? c->identity : c->events;
  for (int i = 0; i < 3; ++i) {
    int32_t before = Count(c, otherIface, other);
    void* out = (void*)(uintptr_t)0xBAD0BAD0u;
    int32_t hr = Qi(c, via, viaName, kKnown[i].iid, kKnown[i].name, &out, "&out");
    void* expected = kKnown[i].expectIdentity ? c->identity : c->events;
    int32_t after = Count(c, otherIface, other);
    Expect(c, hr == PWAAC_S_OK && out == expected && after == before + 1,
           "%s.QueryInterface(%s) hr=%08lX pointer=%s count %ld->%ld", viaName, kKnown[i].name,
           (unsigned long)hr, out == expected ? "right" : "wrong", (long)before, (long)after);
  }
  /* Undo the three references: each Release through this interface lowers the shared count. */
  int32_t start = Count(c, otherIface, other);
  int32_t last = start;
  for (int i = 0; i < 3; ++i) last = Release(c, via, viaName);
  Expect(c, last == start - 3, "%s.Release x3 %ld->%ld", viaName, (long)start, (long)last);

  int32_t before = Count(c, otherIface, other);
  void* out = (void*)(uintptr_t)0xBAD0BAD0u;
  int32_t hr = Qi(c, via, viaName, &kUnknownIid, "unknown", &out, "&out");
  int32_t after = Count(c, otherIface, other);
  Expect(c, hr == PWAAC_E_NOINTERFACE && out == NULL && after == before,
         "%s.QueryInterface(unknown) hr=%08lX pointer=%s count %ld->%ld", viaName,
         (unsigned long)hr, out == NULL ? "null" : "not-null", (long)before, (long)after);

  hr = Qi(c, via, viaName, &kAacIidUnknown, "IUnknown", NULL, "null");
  after = Count(c, otherIface, other);
  Expect(c, hr == PWAAC_E_INVALIDARG && after == before,
         "%s.QueryInterface(IUnknown, null) hr=%08lX count %ld->%ld", viaName, (unsigned long)hr,
         (long)before, (long)after);
}

static void RunChecks(Check* c) {
  for (int position = 3; position <= 18; ++position)
    CheckCallback(c, c->events, "events", position, kEventWords[position]);

  void* identity = NULL;
  int32_t hr = Qi(c, c->events, "events", &kAacIidHostIdentity, "IHostIdentity", &identity, "&out");
  Expect(c, hr == PWAAC_S_OK && identity != NULL && identity != c->events,
         "events.QueryInterface(IHostIdentity) hr=%08lX gives a second interface",
         (unsigned long)hr);
  if (identity == NULL || identity == c->events) return;
  c->identity = identity;

  for (int i = 0; i < 2; ++i) CheckCallback(c, c->identity, "identity", kIdentityCallbacks[i], 2);

  CheckQueries(c, c->events, "events");
  CheckQueries(c, c->identity, "identity");

  /* AddRef and Release through either interface move the one count. */
  int32_t base = Count(c, c->events, "events");
  int32_t up = AddRef(c, c->identity, "identity");
  int32_t up2 = AddRef(c, c->events, "events");
  int32_t down = Release(c, c->identity, "identity");
  int32_t down2 = Release(c, c->events, "events");
  Expect(c, up == base + 1 && up2 == base + 2 && down == base + 1 && down2 == base,
         "shared count %ld: AddRef identity=%ld events=%ld, Release identity=%ld events=%ld",
         (long)base, (long)up, (long)up2, (long)down, (long)down2);

  /* Release never destroys: the count goes below zero and the object stays usable. */
  int32_t steps = (base >= 0 && base < 64) ? base + 1 : 1;
  int32_t low = base;
  for (int32_t i = 0; i < steps; ++i) low = Release(c, (i & 1) ? c->identity : c->events, "either");
  int32_t back = low;
  for (int32_t i = 0; i < steps; ++i) back = AddRef(c, (i & 1) ? c->events : c->identity, "either");
  Expect(c, low == base - steps && low < 0 && back == base, "count below zero: %ld -> %ld -> %ld",
         (long)base, (long)low, (long)back);
  CheckCallback(c, c->events, "events", 3, 1);

  const char* first = Identification(c, 4);
  const char* firstAgain = Identification(c, 4);
  const char* second = Identification(c, 6);
  const char* secondAgain = Identification(c, 6);
  int firstOk = SevenLetters(first), secondOk = SevenLetters(second);
  Expect(c, firstOk && secondOk, "identification texts \"%s\" \"%s\" are 7 ASCII letters",
         firstOk ? first : "?", secondOk ? second : "?");
  Expect(c, first == firstAgain && second == secondAgain,
         "identification texts keep their address");
  Expect(c, firstOk && secondOk && strcmp(first, second) != 0, "identification texts differ");
  if (g_firstNames[0] == NULL) {
    g_firstNames[0] = first;
    g_firstNames[1] = second;
  } else {
    Expect(c, g_firstNames[0] == first && g_firstNames[1] == second,
           "identification texts at the addresses of the first thread");
  }

  /* Give back the reference of the IHostIdentity query above. */
  Release(c, c->identity, "identity");
}

static void Summarize(Check* c) {
  if (c->failures == 0)
    AacLog("hostcheck thread=%s ok", c->thread);
  else
    AacLog("hostcheck thread=%s FAIL %s (%d failures)", c->thread, c->firstFailure, c->failures);
}

static DWORD WINAPI WorkerThread(LPVOID param) {
  Check* c = (Check*)param;
  RunChecks(c);
  Summarize(c);
  return 0;
}

int AacCheckHost(void* hostEvents) {
  Check main = {"main", hostEvents, NULL, 0, "", 0};
  if (hostEvents == NULL) {
    AacLog("hostcheck thread=main FAIL null host");
    return 0;
  }
  RunChecks(&main);
  Summarize(&main);

  /* Static: a worker that never ends must not be left holding a dead stack frame. */
  static Check worker;
  worker = (Check){"worker", hostEvents, NULL, 0, "", 0};
  HANDLE thread = CreateThread(NULL, 0, WorkerThread, &worker, 0, NULL);
  if (thread == NULL) {
    AacLog("hostcheck thread=worker FAIL CreateThread");
    return 0;
  }
  DWORD waited = WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) {
    AacLog("hostcheck thread=worker FAIL timeout");
    return 0;
  }
  return main.failures == 0 && worker.failures == 0;
}

/* ---- calls after the bridge is done with the plug-in ---- */

int AacLateHostCalls(void* hostEvents) {
  Check c = {"detach", hostEvents, NULL, 0, "", 0};
  if (hostEvents == NULL) {
    AacLog("hostcheck thread=detach FAIL null host");
    return 0;
  }
  void* events = (void*)(uintptr_t)0xBAD0BAD0u;
  int32_t hr = Qi(&c, hostEvents, "events", &kAacIidHostEvents, "IHostEvents", &events, "&out");
  Expect(&c, hr == PWAAC_S_OK && events == hostEvents,
         "events.QueryInterface(IHostEvents) hr=%08lX pointer=%s", (unsigned long)hr,
         events == hostEvents ? "right" : "wrong");
  if (events != hostEvents) events = hostEvents;
  int32_t up = AddRef(&c, events, "events");
  int32_t down = Release(&c, events, "events");
  int32_t back = Release(&c, events, "events"); /* the reference of the query */
  Expect(&c, down == up - 1 && back == down - 1, "events.AddRef=%ld Release=%ld Release=%ld",
         (long)up, (long)down, (long)back);
  CheckCallback(&c, events, "events", 13, kEventWords[13]);

  void* identity = NULL;
  hr = Qi(&c, events, "events", &kAacIidHostIdentity, "IHostIdentity", &identity, "&out");
  Expect(&c, hr == PWAAC_S_OK && identity != NULL && identity != events,
         "events.QueryInterface(IHostIdentity) hr=%08lX gives a second interface",
         (unsigned long)hr);
  if (identity != NULL && identity != events) {
    c.identity = identity;
    CheckCallback(&c, identity, "identity", 5, 2);
    Release(&c, identity, "identity");
  }
  Summarize(&c);
  return c.failures == 0;
}

/* The thread's state is static: it is never joined, and is ended wherever it stands when the
   process exits. It logs nothing itself, since a thread ended while holding the log's lock would
   leave the lock taken for the code that runs at unload. */
static Check g_late;
static int32_t* g_lateStatus;
static volatile LONG g_lateRounds;
static HANDLE g_lateFirstRound;

static DWORD WINAPI LateThread(LPVOID param) {
  (void)param;
  for (;;) {
    RunChecks(&g_late);
    if (g_lateStatus != NULL) *g_lateStatus = 0;
    if (InterlockedIncrement(&g_lateRounds) == 1) SetEvent(g_lateFirstRound);
    SwitchToThread();
  }
  return 0;
}

int AacStartLateThread(void* hostEvents, int32_t* status) {
  if (hostEvents == NULL || g_lateFirstRound != NULL) return 0;
  g_late = (Check){"late", hostEvents, NULL, 0, "", 1};
  g_lateStatus = status;
  g_lateFirstRound = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE thread = CreateThread(NULL, 0, LateThread, NULL, 0, NULL);
  if (g_lateFirstRound == NULL || thread == NULL) {
    AacLog("hostcheck thread=late FAIL CreateThread");
    return 0;
  }
  CloseHandle(thread); /* never joined */
  /* Its first calls are made before Start returns, however soon the process ends. */
  WaitForSingleObject(g_lateFirstRound, 10000);
  return 1;
}

void AacLateThreadSummary(void) {
  if (g_lateFirstRound == NULL) return;
  LONG rounds = g_lateRounds;
  if (rounds > 0 && g_late.failures == 0)
    AacLog("hostcheck thread=late rounds=%ld ok", (long)rounds);
  else
    AacLog("hostcheck thread=late rounds=%ld FAIL %s (%d failures)", (long)rounds,
           g_late.failures ? g_late.firstFailure : "no round completed", g_late.failures);
}
