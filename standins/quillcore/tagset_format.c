/*
 * Reads a serialized tag set in two passes over the same Walk routine: the first only checks, the
 * second hands each entry to the visitor. The visitor therefore never sees part of a malformed
 * block. Key and text pointers point into the caller's block.
 */
#include "tagset_format.h"

#include <string.h>

static const unsigned char kMagic[4] = {'P', 'W', 'T', '1'};

static uint32_t Get32(const unsigned char* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* One pass that checks (visit == NULL) or visits. */
static int Walk(const unsigned char* data, uint32_t size, PwTagVisitor visit, void* context) {
  if (size == 0) return 1;
  if (size < 8 || memcmp(data, kMagic, 4) != 0) return 0;
  uint32_t count = Get32(data + 4);
  uint32_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    /* at never exceeds size, so comparing against the remainder cannot wrap, as at + 2 could. */
    if (size - at < 2) return 0;
    uint32_t keyLength = (uint32_t)data[at] | (uint32_t)data[at + 1] << 8;
    at += 2;
    /* The extra 1 + 4 covers the kind byte and the 32-bit word: a 5-byte key needs 10 bytes here. */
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
