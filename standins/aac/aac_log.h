/* Settings of the stand-in encoder, read once from the environment, and its call log. */
#ifndef PWAAC_AAC_LOG_H
#define PWAAC_AAC_LOG_H

#include <stddef.h>
#include <stdint.h>

/* PWAAC_OPTIONS, a comma list. */
enum {
  PWAAC_NO_CONTROL = 1u << 0,       /* "no-control": the instance offers no IEncodeControl */
  PWAAC_NO_TEXTTAGS = 1u << 1,      /* "no-texttags": no ITextTags */
  PWAAC_NO_TRACKNUMBER = 1u << 2,   /* "no-tracknumber": no ITrackNumber */
  PWAAC_NO_OUTPUTFILE = 1u << 3,    /* "no-outputfile": no IOutputFile */
  PWAAC_NO_INPUT = 1u << 4,         /* "no-input": no IEncoderInput */
  PWAAC_FAIL = 1u << 5,             /* "fail": failure codes and junk in every cell */
  PWAAC_DISCARD = 1u << 6,          /* "discard": count the audio, store nothing */
  PWAAC_NO_HOSTCHECK = 1u << 7,     /* "no-hostcheck": leave the host object alone */
  PWAAC_LATE_DETACH = 1u << 8,      /* "late-detach": call the host again when unloaded */
  PWAAC_LATE_THREAD = 1u << 9,      /* "late-thread": a thread calls the host until the end */
  PWAAC_CRASH_IN_START = 1u << 10,  /* "crash-in-start": an access violation in Start */
  PWAAC_CRASH_IN_WRITE = 1u << 11,  /* "crash-in-write": one in the first WritePcm */
  PWAAC_CRASH_IN_STOP = 1u << 12,   /* "crash-in-stop": one in Stop */
  PWAAC_CRASH_IN_THREAD = 1u << 13, /* "crash-in-thread": one on a thread Start starts */
  PWAAC_ZERO_IN_WRITE = 1u << 14,   /* "zero-exception-in-write": exception code 0 */
  PWAAC_ABORT_IN_WRITE = 1u << 15,  /* "abort-in-write": abort() of the C runtime */
  PWAAC_EXIT_IN_WRITE = 1u << 16,   /* "exit-in-write": ExitProcess(PWAAC_EXIT_CODE) */
  PWAAC_CHILD = 1u << 17            /* "child": Start starts PWAAC_CHILD, inheriting handles */
};

/* The exit code of "exit-in-write". */
#define PWAAC_EXIT_CODE 7u

/* Reads PWAAC_LOG, PWAAC_OPTIONS, PWAAC_CHILD and PWAAC_CLOSED_EVENT; called once when the
   library is loaded. */
void AacSettingsInit(void);
int AacOption(unsigned flag);
/* PWAAC_CHILD, the command line of "child"; PWAAC_CLOSED_EVENT, the name of the event set when
   the output file has been closed. Empty when unset. */
const char* AacChildCommand(void);
const char* AacClosedEvent(void);

/* Appends one line (a newline is added) to the log; no-op without PWAAC_LOG. Thread-safe. */
void AacLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int AacLogEnabled(void);

/* Lower-case hex of n bytes into out (2n+1 bytes). */
void AacHex(const void* bytes, size_t n, char* out);

#endif
