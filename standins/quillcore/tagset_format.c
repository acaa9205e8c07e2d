#include "tagset_format.h"

#include <stdlib.h>
#include <string.h>

static const unsigned char kMagic[4] = {'P', 'W', 'T', '1'};

static void Put32(unsigned char* at, uint32_t value) {
  at[0] = (unsigned char)value;
  at[1] = (unsigned char)(value >> 8);
  at[2] = (unsigned char)(value >> 16);
  at[3] = (unsigned char)(value >> 24);
}

static uint32_t Get32(const unsigned char* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static int Reserve(PwTagWriter* writer, uint32_t extra) {
  if (writer->failed) return 0;
  if (extra > UINT32_MAX - writer->size) return writer->failed = 1, 0;
  uint32_t needed = writer->size + extra;
  if (needed <= writer->capacity) return 1;
  uint32_t capacity = writer->capacity ? writer->capacity : 64;
  while (capacity < needed) capacity = capacity > UINT32_MAX / 2 ? needed : capacity * 2;
  unsigned char* data = (unsigned char*)realloc(writer->data, capacity);
  if (data == NULL) return writer->failed = 1, 0;
  writer->data = data;
  writer->capacity = capacity;
  return 1;
}

void PwTagWriterInit(PwTagWriter* writer) {
  memset(writer, 0, sizeof *writer);
  if (Reserve(writer, 8)) {
    memcpy(writer->data, kMagic, 4);
    Put32(writer->data + 4, 0);
    writer->size = 8;
  }
}

static int AddEntry(PwTagWriter* writer, const char* key, int kind, const char* text,
                    uint32_t value) {
  size_t keyLength = key ? strlen(key) : 0;
  size_t textLength = (kind == PW_TAG_TEXT && text) ? strlen(text) : 0;
  if (keyLength == 0 || keyLength > 255 || (kind == PW_TAG_TEXT && text == NULL) ||
      textLength > UINT32_MAX - 16) {
    writer->failed = 1;
    return 0;
  }
  uint32_t entry = (uint32_t)(2 + keyLength + 1 + 4 + textLength);
  if (!Reserve(writer, entry)) return 0;
  unsigned char* at = writer->data + writer->size;
  at[0] = (unsigned char)keyLength;
  at[1] = 0;
  memcpy(at + 2, key, keyLength);
  at += 2 + keyLength;
  *at++ = (unsigned char)kind;
  if (kind == PW_TAG_TEXT) {
    Put32(at, (uint32_t)textLength);
    memcpy(at + 4, text, textLength);
  } else {
    Put32(at, value);
  }
  writer->size += entry;
  writer->count += 1;
  Put32(writer->data + 4, writer->count);
  return 1;
}

int PwTagWriterText(PwTagWriter* writer, const char* key, const char* text) {
  return AddEntry(writer, key, PW_TAG_TEXT, text, 0);
}

int PwTagWriterNumber(PwTagWriter* writer, const char* key, uint32_t value) {
  return AddEntry(writer, key, PW_TAG_NUMBER, NULL, value);
}

void PwTagWriterFree(PwTagWriter* writer) {
  free(writer->data);
  memset(writer, 0, sizeof *writer);
}

/* One pass that checks (visit == NULL) or visits. */
static int Walk(const unsigned char* data, uint32_t size, PwTagVisitor visit, void* context) {
  if (size == 0) return 1;
  if (size < 8 || memcmp(data, kMagic, 4) != 0) return 0;
  uint32_t count = Get32(data + 4);
  uint32_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 2) return 0;
    uint32_t keyLength = (uint32_t)data[at] | (uint32_t)data[at + 1] << 8;
    at += 2;
    if (keyLength == 0 || keyLength > 255 || size - at < keyLength + 1 + 4) return 0;
    const char* key = (const char*)data + at;
    if (memchr(key, 0, keyLength) != NULL) return 0;
    at += keyLength;
    int kind = data[at++];
    uint32_t word = Get32(data + at);
    at += 4;
    if (kind == PW_TAG_TEXT) {
      if (size - at < word) return 0;
      const char* text = (const char*)data + at;
      if (memchr(text, 0, word) != NULL) return 0;
      if (visit) visit(context, key, keyLength, kind, text, word, 0);
      at += word;
    } else if (kind == PW_TAG_NUMBER) {
      if (visit) visit(context, key, keyLength, kind, NULL, 0, word);
    } else {
      return 0;
    }
  }
  return at == size;
}

int PwTagParse(const void* data, uint32_t size, PwTagVisitor visit, void* context) {
  if (size > 0 && data == NULL) return 0;
  if (!Walk((const unsigned char*)data, size, NULL, NULL)) return 0;
  if (visit) Walk((const unsigned char*)data, size, visit, context);
  return 1;
}
