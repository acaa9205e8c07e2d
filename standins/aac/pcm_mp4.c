/*
 * Writes 16-bit stereo 44,100 Hz PCM into an MP4 file in which the audio data comes first and the
 * movie box last. AacMp4Create writes a fixed 44-byte head, AacMp4Write appends whole frames and
 * records a chunk for them, and AacMp4Finish patches the mdat size and appends the tables built
 * from those records. AacMp4Close releases everything but does not finish the file, so
 * AacMp4Finish has to come before it. A failed write clears the ok flag in AacMp4 and later output
 * is skipped; boxes are built in a growing Buf with a flag of the same kind.
 */
#include "pcm_mp4.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* A frame is one 16-bit sample for each of the two channels, hence 4 bytes. */
enum { kFrameBytes = 4, kSampleRate = 44100, kChannels = 2, kBits = 16 };
/* Layout of the head: ftyp (28), free (8), mdat header (8), data. */
enum { kFtypSize = 28, kFreeOffset = 28, kMdatOffset = 36, kDataOffset = 44 };

struct AacMp4 {
  HANDLE file;
  int ok;       /* sticky: 0 after the first failed write */
  int finished; /* the movie box has been written */
  uint64_t end; /* file position after the last data byte */
  uint64_t frames;
  /* Start of a frame whose remaining bytes have not arrived yet; between calls it holds 0 to 3
     bytes. */
  uint8_t pending[kFrameBytes];
  uint32_t pendingBytes;
  /* Parallel arrays: entry i of each describes chunk i, and the first "chunks" entries are valid. */
  uint64_t* chunkOffsets;
  uint32_t* chunkFrames;
  uint32_t chunks, chunkCapacity;
};

/* ---- file output ---- */

static void WriteAll(AacMp4* m, const void* data, uint32_t size) {
  const uint8_t* p = (const uint8_t*)data;
  while (m->ok && size > 0) {
    DWORD written = 0;
    /* WriteFile may accept fewer bytes than asked, so the loop goes on with the rest. Zero bytes
       written counts as failure, or the loop might never end. */
    if (!WriteFile(m->file, p, size, &written, NULL) || written == 0) {
      m->ok = 0;
      break;
    }
    p += written;
    size -= written;
  }
}

static void SeekTo(AacMp4* m, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = (LONGLONG)offset;
  if (m->ok && !SetFilePointerEx(m->file, at, NULL, FILE_BEGIN)) m->ok = 0;
}

/* ---- box building in memory ---- */

typedef struct Buf {
  uint8_t* data;
  size_t size, capacity;
  int ok;
} Buf;

/* Capacity doubles from 4096 until the bytes fit. If realloc fails, the old block stays in b->data
   for the caller to free, and every later Put does nothing, so callers need to test ok only once
   at the end. */
static void Put(Buf* b, const void* bytes, size_t n) {
  if (!b->ok) return;
  if (b->size + n > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 4096;
    while (capacity < b->size + n) capacity *= 2;
    uint8_t* grown = (uint8_t*)realloc(b->data, capacity);
    if (grown == NULL) {
      b->ok = 0;
      return;
    }
    b->data = grown;
    b->capacity = capacity;
  }
  memcpy(b->data + b->size, bytes, n);
  b->size += n;
}

/* MP4 fields are big-endian: 0x0100 is stored as 01 00. Bits above the lowest 16 are dropped. */
static void Be16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
static void Be32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}
static void U16(Buf* b, uint32_t v) {
  uint8_t x[2];
  Be16(x, v);
  Put(b, x, 2);
}
static void U32(Buf* b, uint32_t v) {
  uint8_t x[4];
  Be32(x, v);
  Put(b, x, 4);
}
static void U64(Buf* b, uint64_t v) {
  U32(b, (uint32_t)(v >> 32));
  U32(b, (uint32_t)v);
}
static void Zeros(Buf* b, size_t n) {
  static const uint8_t kZero[64];
  while (n > 0) {
    size_t part = n < sizeof kZero ? n : sizeof kZero;
    Put(b, kZero, part);
    n -= part;
  }
}

/* A box is begun with a zero size and its size is filled in when it ends. */
static size_t Begin(Buf* b, const char* type) {
  size_t at = b->size;
  U32(b, 0);
  Put(b, type, 4);
  return at;
}
/* The version goes in the top byte and the flags in the lower 24 bits: version 1 with flags 3
   gives 0x01000003. */
static size_t BeginFull(Buf* b, const char* type, uint8_t version, uint32_t flags) {
  size_t at = Begin(b, type);
  U32(b, ((uint32_t)version << 24) | (flags & 0xFFFFFF));
  return at;
}
/* The size counts the box's own header, so an empty box gets 8. Inner boxes must be ended before
   the outer box for their sizes to be right. After a failed Put the data may be missing, so
   nothing is patched. */
static void End(Buf* b, size_t at) {
  if (b->ok) Be32(b->data + at, (uint32_t)(b->size - at));
}

/* Identity transform: the first two diagonal entries are 1.0 in 16.16 fixed point, the last is 1.0
   in 2.30. */
static void Matrix(Buf* b) {
  static const uint32_t kUnity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) U32(b, kUnity[i]);
}

/* Creation and modification times (0), version 1 widths when the duration needs 64 bits. */
static void Stamps(Buf* b, int wide) {
  Zeros(b, wide ? 16 : 8);
}
static void Duration(Buf* b, int wide, uint64_t duration) {
  if (wide)
    U64(b, duration);
  else
    U32(b, (uint32_t)duration);
}

static void SoundSampleEntry(Buf* b) {
  /* QuickTime sound description, version 0: 'sowt' is 16-bit little-endian PCM. */
  size_t entry = Begin(b, "sowt");
  Zeros(b, 6);
  U16(b, 1); /* data reference index */
  U16(b, 0); /* version */
  U16(b, 0); /* revision */
  U32(b, 0); /* vendor */
  U16(b, kChannels);
  U16(b, kBits);
  U16(b, 0); /* compression id */
  U16(b, 0); /* packet size */
  /* The rate is 16.16 fixed point: 44100 becomes 0xAC440000. That exceeds a signed 32-bit int, so
     the cast must come before the shift. */
  U32(b, (uint32_t)kSampleRate << 16);
  /* Channel layout: stereo. Readers also expect a child box here. */
  size_t chan = BeginFull(b, "chan", 0, 0);
  U32(b, (101u << 16) | 2); /* layout tag: stereo */
  U32(b, 0);                /* channel bitmap */
  U32(b, 0);                /* channel descriptions */
  End(b, chan);
  End(b, entry);
}

static void SampleTables(Buf* b, const AacMp4* m) {
  size_t stbl = Begin(b, "stbl");

  size_t stsd = BeginFull(b, "stsd", 0, 0);
  U32(b, 1);
  SoundSampleEntry(b);
  End(b, stsd);

  /* One sample per frame, each lasting one tick of the 44,100 Hz media clock. */
  size_t stts = BeginFull(b, "stts", 0, 0);
  /* A single run covers the whole track; without frames the table has no entries. */
  if (m->frames > 0) {
    U32(b, 1);
    U32(b, (uint32_t)m->frames);
    U32(b, 1);
  } else {
    U32(b, 0);
  }
  End(b, stts);

  /* Runs of chunks with the same number of frames. */
  size_t stsc = BeginFull(b, "stsc", 0, 0);
  /* The number of runs is known only after the loop, so its place is remembered and filled in
     afterwards. */
  size_t countAt = b->size;
  U32(b, 0);
  uint32_t runs = 0;
  for (uint32_t i = 0; i < m->chunks; ++i) {
    /* An entry holds the first chunk (counted from 1), the frames per chunk and the sample
       description index. Chunks of 100, 100 and 50 frames give two entries, (1, 100, 1) and (3,
       50, 1); the second chunk is covered by the first entry. */
    if (i > 0 && m->chunkFrames[i] == m->chunkFrames[i - 1]) continue;
    U32(b, i + 1);
    U32(b, m->chunkFrames[i]);
    U32(b, 1);
    ++runs;
  }
  if (b->ok) Be32(b->data + countAt, runs);
  End(b, stsc);

  size_t stsz = BeginFull(b, "stsz", 0, 0);
  /* A nonzero common size means that no table of single sample sizes follows. */
  U32(b, kFrameBytes);
  U32(b, (uint32_t)m->frames);
  End(b, stsz);

  /* Chunk offsets only grow, so the last one decides whether all of them need 64 bits. */
  int wideOffsets = m->chunks > 0 && m->chunkOffsets[m->chunks - 1] > 0xFFFFFFFFull;
  size_t stco = BeginFull(b, wideOffsets ? "co64" : "stco", 0, 0);
  U32(b, m->chunks);
  for (uint32_t i = 0; i < m->chunks; ++i) {
    if (wideOffsets)
      U64(b, m->chunkOffsets[i]);
    else
      U32(b, (uint32_t)m->chunkOffsets[i]);
  }
  End(b, stco);

  End(b, stbl);
}

static void TextItem(Buf* b, const char* code, const char* text) {
  size_t item = Begin(b, code);
  size_t data = Begin(b, "data");
  U32(b, 1); /* type 1: UTF-8 text */
  U32(b, 0); /* locale */
  Put(b, text, strlen(text));
  End(b, data);
  End(b, item);
}

/* Writes nothing when there is no track number and no text, which also covers null tags; the code
   after that test can therefore use tags freely. The codes are split into two literals where
   needed, because a hex escape would otherwise take a following A, a or d as another digit. */
static void Items(Buf* b, const AacTags* tags) {
  /* ©nam ©ART ©alb ©day ©gen */
  static const char* const kCodes[AAC_TAG_COUNT] = {"\xA9nam",
                                                    "\xA9"
                                                    "ART",
                                                    "\xA9"
                                                    "alb",
                                                    "\xA9"
                                                    "day",
                                                    "\xA9"
                                                    "gen"};
  int any = tags != NULL && tags->hasTrack;
  for (int i = 0; tags != NULL && i < AAC_TAG_COUNT; ++i) any |= tags->text[i] != NULL;
  if (!any) return;

  size_t udta = Begin(b, "udta");
  size_t meta = BeginFull(b, "meta", 0, 0);
  size_t hdlr = BeginFull(b, "hdlr", 0, 0);
  U32(b, 0);
  Put(b, "mdir", 4);
  Put(b, "appl", 4);
  U32(b, 0);
  U32(b, 0);
  Put(b, "", 1);
  End(b, hdlr);
  size_t ilst = Begin(b, "ilst");
  for (int i = 0; i < AAC_TAG_COUNT; ++i) {
    if (tags->text[i] != NULL) TextItem(b, kCodes[i], tags->text[i]);
  }
  if (tags->hasTrack) {
    size_t item = Begin(b, "trkn");
    size_t data = Begin(b, "data");
    U32(b, 0); /* type 0: binary */
    U32(b, 0);
    U16(b, 0);
    U16(b, (tags->track + 1) & 0xFFFF); /* the interface counts from 0, the item from 1 */
    U16(b, 0); /* total */
    U16(b, 0);
    End(b, data);
    End(b, item);
  }
  End(b, ilst);
  End(b, meta);
  End(b, udta);
}

static void MovieBox(Buf* b, const AacMp4* m, const AacTags* tags) {
  int wide = m->frames > 0xFFFFFFFFull;
  size_t moov = Begin(b, "moov");

  size_t mvhd = BeginFull(b, "mvhd", wide, 0);
  Stamps(b, wide);
  /* The movie and the media share the sample rate as timescale, so the frame count serves unscaled
     as the duration in all three headers: 88,200 frames are 2 seconds. */
  U32(b, kSampleRate); /* timescale */
  Duration(b, wide, m->frames);
  U32(b, 0x00010000); /* rate */
  U16(b, 0x0100);     /* volume */
  Zeros(b, 10);
  Matrix(b);
  Zeros(b, 24);
  U32(b, 2); /* next track ID */
  End(b, mvhd);

  size_t trak = Begin(b, "trak");
  size_t tkhd = BeginFull(b, "tkhd", wide, 3); /* enabled, in movie */
  Stamps(b, wide);
  U32(b, 1); /* track ID */
  U32(b, 0);
  Duration(b, wide, m->frames);
  Zeros(b, 8);
  U16(b, 0);      /* layer */
  U16(b, 0);      /* alternate group */
  U16(b, 0x0100); /* volume */
  U16(b, 0);
  Matrix(b);
  U32(b, 0); /* width */
  U32(b, 0); /* height */
  End(b, tkhd);

  size_t mdia = Begin(b, "mdia");
  size_t mdhd = BeginFull(b, "mdhd", wide, 0);
  Stamps(b, wide);
  U32(b, kSampleRate);
  Duration(b, wide, m->frames);
  /* Three 5-bit letters, each counted from a = 1: u = 21, n = 14 and d = 4 give (21 << 10) + (14
     << 5) + 4 = 0x55C4. */
  U16(b, 0x55C4); /* "und" */
  U16(b, 0);
  End(b, mdhd);

  size_t hdlr = BeginFull(b, "hdlr", 0, 0);
  U32(b, 0);
  Put(b, "soun", 4);
  Zeros(b, 12);
  /* The 13 bytes are the 12 letters and the terminating zero. */
  Put(b, "SoundHandler", 13);
  End(b, hdlr);

  size_t minf = Begin(b, "minf");
  size_t smhd = BeginFull(b, "smhd", 0, 0);
  U32(b, 0);
  End(b, smhd);
  size_t dinf = Begin(b, "dinf");
  size_t dref = BeginFull(b, "dref", 0, 0);
  U32(b, 1);
  /* With flag 1 the box carries no location string and is only 12 bytes long. */
  size_t url = BeginFull(b, "url ", 0, 1); /* media in this file */
  End(b, url);
  End(b, dref);
  End(b, dinf);
  SampleTables(b, m);
  End(b, minf);
  End(b, mdia);
  End(b, trak);

  Items(b, tags);
  End(b, moov);
}

/* ---- public ---- */

AacMp4* AacMp4Create(const char* path, unsigned long* error) {
  AacMp4* m = (AacMp4*)calloc(1, sizeof *m);
  if (m == NULL) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return NULL;
  }
  m->file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
  if (m->file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    free(m);
    return NULL;
  }
  m->ok = 1;
  Buf head = {NULL, 0, 0, 1};
  size_t ftyp = Begin(&head, "ftyp");
  Put(&head, "M4A ", 4);
  U32(&head, 0);
  Put(&head, "M4A mp42isom", 12);
  End(&head, ftyp);
  size_t spare = Begin(&head, "free"); /* becomes the 64-bit mdat header if needed */
  End(&head, spare);
  Begin(&head, "mdat"); /* size set by AacMp4Finish */
  /* AacMp4Finish patches the file at fixed offsets, so a head of another length is refused. */
  m->ok = head.ok && head.size == kDataOffset;
  if (m->ok) WriteAll(m, head.data, (uint32_t)head.size);
  free(head.data);
  m->end = kDataOffset;
  if (!m->ok) {
    *error = GetLastError();
    AacMp4Close(m);
    return NULL;
  }
  return m;
}

/* The capacity is raised only after both arrays have grown. If the second realloc fails, the first
   array is merely larger than needed and both can still be freed by AacMp4Close. */
static int AddChunk(AacMp4* m, uint64_t offset, uint32_t frames) {
  if (m->chunks == m->chunkCapacity) {
    uint32_t capacity = m->chunkCapacity ? m->chunkCapacity * 2 : 256;
    uint64_t* offsets = (uint64_t*)realloc(m->chunkOffsets, capacity * sizeof *offsets);
    if (offsets == NULL) return 0;
    m->chunkOffsets = offsets;
    uint32_t* counts = (uint32_t*)realloc(m->chunkFrames, capacity * sizeof *counts);
    if (counts == NULL) return 0;
    m->chunkFrames = counts;
    m->chunkCapacity = capacity;
  }
  m->chunkOffsets[m->chunks] = offset;
  m->chunkFrames[m->chunks] = frames;
  ++m->chunks;
  return 1;
}

/* Accepts any number of bytes, even splitting a frame. With 3 bytes kept and 6 new ones, 9 bytes
   make 2 frames: 5 of the new bytes complete them and 1 is kept. A call that completes no frame
   writes nothing to the file and adds no chunk. After AacMp4Finish the data is ignored and the
   last status is returned. */
int AacMp4Write(AacMp4* m, const void* data, uint32_t size) {
  if (!m->ok || m->finished) return m->ok;
  const uint8_t* bytes = (const uint8_t*)data;
  uint64_t total = (uint64_t)m->pendingBytes + size;
  uint32_t frames = (uint32_t)(total / kFrameBytes);
  if (frames == 0) {
    memcpy(m->pending + m->pendingBytes, bytes, size);
    m->pendingBytes += size;
    return 1;
  }
  /* The chunk: the kept bytes of a partial frame, then whole frames from this write. */
  uint32_t fromData = frames * kFrameBytes - m->pendingBytes;
  /* The chunk starts at m->end, so it has to be recorded before m->end moves on. */
  if (!AddChunk(m, m->end, frames)) {
    m->ok = 0;
    return 0;
  }
  WriteAll(m, m->pending, m->pendingBytes);
  WriteAll(m, bytes, fromData);
  m->end += (uint64_t)frames * kFrameBytes;
  m->frames += frames;
  m->pendingBytes = size - fromData;
  memcpy(m->pending, bytes + fromData, m->pendingBytes);
  return m->ok;
}

/* Runs once; a second call just returns the stored status. Bytes of an incomplete last frame are
   dropped. */
int AacMp4Finish(AacMp4* m, const AacTags* tags) {
  if (m->finished) return m->ok;
  m->finished = 1;
  m->pendingBytes = 0;
  /* Includes the 8-byte mdat header, so it is 8 when no audio was written. The 64-bit form begins
     8 bytes earlier, at the free box, and its size is therefore 8 larger; the audio stays where it
     is and the chunk offsets remain valid. */
  uint64_t mdatSize = m->end - kMdatOffset;
  uint8_t header[16];
  if (mdatSize <= 0xFFFFFFFFull) {
    Be32(header, (uint32_t)mdatSize);
    SeekTo(m, kMdatOffset);
    WriteAll(m, header, 4);
  } else {
    /* The free box and the mdat header become one 64-bit mdat header. */
    Be32(header, 1);
    memcpy(header + 4, "mdat", 4);
    Be32(header + 8, (uint32_t)((mdatSize + 8) >> 32));
    Be32(header + 12, (uint32_t)(mdatSize + 8));
    SeekTo(m, kFreeOffset);
    WriteAll(m, header, 16);
  }
  Buf moov = {NULL, 0, 0, 1};
  MovieBox(&moov, m, tags);
  if (!moov.ok) m->ok = 0;
  /* Patching the header moved the file pointer, so it returns to the end of the audio before the
     movie box is written. */
  SeekTo(m, m->end);
  if (m->ok) WriteAll(m, moov.data, (uint32_t)moov.size);
  free(moov.data);
  if (m->ok && !SetEndOfFile(m->file)) m->ok = 0;
  return m->ok;
}

void AacMp4Close(AacMp4* m) {
  if (m == NULL) return;
  if (m->file != INVALID_HANDLE_VALUE) CloseHandle(m->file);
  free(m->chunkOffsets);
  free(m->chunkFrames);
  free(m);
}

uint64_t AacMp4Frames(const AacMp4* m) {
  return m->frames;
}
uint32_t AacMp4Chunks(const AacMp4* m) {
  return m->chunks;
}
/* Becomes 0 in AacMp4Finish, so a caller that wants to know the size of a dropped tail has to ask
   before that. */
uint32_t AacMp4PendingBytes(const AacMp4* m) {
  return m->pendingBytes;
}
