/* Settings of the stand-in encoder, read once from the environment, and its call log. */
#ifndef PWAAC_AAC_LOG_H
#define PWAAC_AAC_LOG_H

#include <stddef.h>
#include <stdint.h>

/* PWAAC_OPTIONS, a comma list. */
enum {
  PWAAC_NO_CONTROL = 1u << 0,     /* "no-control": the instance offers no IEncodeControl */
  PWAAC_NO_TEXTTAGS = 1u << 1,    /* "no-texttags": no ITextTags */
  PWAAC_NO_TRACKNUMBER = 1u << 2, /* "no-tracknumber": no ITrackNumber */
  PWAAC_NO_OUTPUTFILE = 1u << 3,  /* "no-outputfile": no IOutputFile */
  PWAAC_NO_INPUT = 1u << 4,       /* "no-input": no IEncoderInput */
  PWAAC_FAIL = 1u << 5,           /* "fail": failure codes and junk in every cell */
  PWAAC_DISCARD = 1u << 6,        /* "discard": count the audio, store nothing */
  PWAAC_NO_HOSTCHECK = 1u << 7,   /* "no-hostcheck": leave the host object alone */
  PWAAC_LATE_DETACH = 1u << 8,    /* "late-detach": call the host again when unloaded */
  PWAAC_LATE_THREAD = 1u << 9     /* "late-thread": a thread calls the host until the end */
};

/* Reads PWAAC_LOG and PWAAC_OPTIONS; called once when the library is loaded. */
void AacSettingsInit(void);
int AacOption(unsigned flag);

/* Appends one line (a newline is added) to the log; no-op without PWAAC_LOG. Thread-safe. */
void AacLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int AacLogEnabled(void);

/* Lower-case hex of n bytes into out (2n+1 bytes). */
void AacHex(const void* bytes, size_t n, char* out);

#endif
