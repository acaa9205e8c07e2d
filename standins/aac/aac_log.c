/*
 * Reads the plug-in's settings from the environment and appends its call log to a file.
 * AacSettingsInit must run before AacLog: it creates the lock and fills the static buffers, which
 * the other functions only read. AacLog formats each line outside the lock, then opens the file if
 * needed and writes while holding it.
 */
#include "aac_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static unsigned g_options;
static char g_logPath[MAX_PATH * 2];
static char g_childCommand[1024];
static char g_closedEvent[MAX_PATH];
static HANDLE g_log = INVALID_HANDLE_VALUE;
static CRITICAL_SECTION g_logLock;

static const struct {
  const char* name;
  unsigned flag;
} kOptionNames[] = {
    {"no-control", PWAAC_NO_CONTROL},
    {"no-texttags", PWAAC_NO_TEXTTAGS},
    {"no-tracknumber", PWAAC_NO_TRACKNUMBER},
    {"no-outputfile", PWAAC_NO_OUTPUTFILE},
    {"no-input", PWAAC_NO_INPUT},
    {"fail", PWAAC_FAIL},
    {"discard", PWAAC_DISCARD},
    {"no-hostcheck", PWAAC_NO_HOSTCHECK},
    {"late-detach", PWAAC_LATE_DETACH},
    {"late-thread", PWAAC_LATE_THREAD},
    {"crash-in-start", PWAAC_CRASH_IN_START},
    {"crash-in-write", PWAAC_CRASH_IN_WRITE},
    {"crash-in-stop", PWAAC_CRASH_IN_STOP},
    {"crash-in-thread", PWAAC_CRASH_IN_THREAD},
    {"zero-exception-in-write", PWAAC_ZERO_IN_WRITE},
    {"abort-in-write", PWAAC_ABORT_IN_WRITE},
    {"exit-in-write", PWAAC_EXIT_IN_WRITE},
    {"child", PWAAC_CHILD},
};

/* Sets the flag of each comma-separated name that matches in full; unknown and empty entries are
   skipped. "fail,child" gives PWAAC_FAIL | PWAAC_CHILD. */
static void ParseOptions(const char* list) {
  const char* p = list;
  while (*p != '\0') {
    const char* end = strchr(p, ',');
    size_t length = end != NULL ? (size_t)(end - p) : strlen(p);
    for (size_t i = 0; i < sizeof kOptionNames / sizeof kOptionNames[0]; ++i) {
      /* Without the length test, an entry "late" would match "late-detach". */
      if (strlen(kOptionNames[i].name) == length && strncmp(kOptionNames[i].name, p, length) == 0)
        g_options |= kOptionNames[i].flag;
    }
    p += length;
    if (*p == ',') ++p;
  }
}

void AacSettingsInit(void) {
  char options[512];
  InitializeCriticalSection(&g_logLock);
  DWORD n = GetEnvironmentVariableA("PWAAC_OPTIONS", options, sizeof options);
  /* The call returns 0 for an unset variable and the size needed for a value that does not fit;
     both count as unset, here and below. */
  if (n > 0 && n < sizeof options) ParseOptions(options);
  n = GetEnvironmentVariableA("PWAAC_LOG", g_logPath, sizeof g_logPath);
  if (n == 0 || n >= sizeof g_logPath) g_logPath[0] = '\0';
  n = GetEnvironmentVariableA("PWAAC_CHILD", g_childCommand, sizeof g_childCommand);
  if (n == 0 || n >= sizeof g_childCommand) g_childCommand[0] = '\0';
  n = GetEnvironmentVariableA("PWAAC_CLOSED_EVENT", g_closedEvent, sizeof g_closedEvent);
  if (n == 0 || n >= sizeof g_closedEvent) g_closedEvent[0] = '\0';
}

const char* AacChildCommand(void) {
  return g_childCommand;
}

const char* AacClosedEvent(void) {
  return g_closedEvent;
}

/* A flag of 0 gives 0, so an interface offered with withheldBy 0 is never withheld. */
int AacOption(unsigned flag) {
  return (g_options & flag) != 0;
}

int AacLogEnabled(void) {
  return g_logPath[0] != '\0';
}

void AacLog(const char* format, ...) {
  if (!AacLogEnabled()) return;
  char small[512];
  char* line = small;
  va_list args;
  va_start(args, format);
  /* One byte is held back for the newline: up to 510 characters stay in small, longer text is
     formatted again. */
  int length = vsnprintf(small, sizeof small - 1, format, args);
  va_end(args);
  if (length < 0) return;
  if (length >= (int)sizeof small - 1) {
    /* Long lines (hex of long texts) get a buffer of their own. */
    line = (char*)malloc((size_t)length + 2);
    if (line == NULL) return;
    /* The first pass used args up, so it must be started anew. */
    va_start(args, format);
    vsnprintf(line, (size_t)length + 1, format, args);
    va_end(args);
  }
  /* Replaces the terminating zero; WriteFile goes by length. */
  line[length++] = '\n';
  EnterCriticalSection(&g_logLock);
  if (g_log == INVALID_HANDLE_VALUE) {
    /* Appending: the tests read the log while the bridge may still be running. */
    g_log = CreateFileA(g_logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  }
  /* If opening failed, this line is dropped and the next call tries again. */
  if (g_log != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(g_log, line, (DWORD)length, &written, NULL);
  }
  LeaveCriticalSection(&g_logLock);
  if (line != small) free(line);
}

void AacHex(const void* bytes, size_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* b = (const unsigned char*)bytes;
  /* High half first: 0xAB becomes "ab". */
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[b[i] >> 4];
    out[2 * i + 1] = kDigits[b[i] & 15];
  }
  out[2 * n] = '\0';
}
