/* A streaming MPEG-4 writer for one track of 16-bit little-endian stereo PCM at 44,100 Hz:
   ftyp, then mdat growing with every write, then moov (with the iTunes items) at the end. */
#ifndef PWAAC_PCM_MP4_H
#define PWAAC_PCM_MP4_H

#include <stdint.h>

/* The tags received through ITextTags and ITrackNumber, as their bytes. */
enum {
  AAC_TAG_TITLE,
  AAC_TAG_ARTIST,
  AAC_TAG_ALBUM,
  AAC_TAG_YEAR,
  AAC_TAG_CATEGORY,
  AAC_TAG_COUNT
};
typedef struct AacTags {
  char* text[AAC_TAG_COUNT]; /* NULL: not received */
  int hasTrack;
  uint32_t track;
} AacTags;

typedef struct AacMp4 AacMp4;

/* Creates (or truncates) the file and writes the head: ftyp, a free box kept for a 64-bit mdat
   header, and the mdat header. The file is opened without FILE_SHARE_DELETE: it cannot be
   deleted until AacMp4Close. NULL on failure, with *error set to GetLastError(). */
AacMp4* AacMp4Create(const char* path, unsigned long* error);

/* Appends PCM bytes. Whole frames (4 bytes) go to the file as one chunk; the bytes of a partial
   frame are kept and lead the next chunk. Returns 0 after a write error (the first one sticks). */
int AacMp4Write(AacMp4* mp4, const void* data, uint32_t size);

/* Writes the movie box after the media data and fixes the mdat size. A partial frame left over
   is dropped. Only the first call writes; later ones return the first result. */
int AacMp4Finish(AacMp4* mp4, const AacTags* tags);

/* Closes the file and frees the writer. */
void AacMp4Close(AacMp4* mp4);

/* Counters for the log. */
uint64_t AacMp4Frames(const AacMp4* mp4);
uint32_t AacMp4Chunks(const AacMp4* mp4);
uint32_t AacMp4PendingBytes(const AacMp4* mp4);

#endif
