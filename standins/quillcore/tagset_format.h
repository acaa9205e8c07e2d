/* The serialized tag set of the stand-in quillcore.dll: what the parent sends as the tag block.
 *
 * All numbers are little-endian.
 *
 *   offset  size  field
 *   0       4     magic "PWT1"
 *   4       4     u32 entry count
 *   8       ...   entries, one after the other:
 *                   u16  key length K (1 to 255)
 *                   K    key bytes (ASCII, no zero byte), e.g. "Title"
 *                   1    kind: 'T' text or 'N' number
 *                   kind 'T': u32 text length L, then L bytes of ANSI text with no zero byte
 *                   kind 'N': u32 value
 *
 * A block of length 0 is an empty tag set. A later entry with the same key replaces an earlier
 * one. A block that is malformed anywhere (bad magic, a count that does not match, a length
 * that runs past the end, a zero byte inside a key or text, bytes left over) loads nothing.
 *
 * This is the reader, for the stand-in library and the fakes; parents write blocks with the
 * parent-side library's writer (parent/tag_block.h).
 */
#ifndef PW_TAGSET_FORMAT_H
#define PW_TAGSET_FORMAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PW_TAG_TEXT = 'T', PW_TAG_NUMBER = 'N' };

/* Called once per entry. text is not zero-terminated; textLength is 0 for numbers. */
typedef void (*PwTagVisitor)(void* context, const char* key, uint32_t keyLength, int kind,
                             const char* text, uint32_t textLength, uint32_t number);

/* Checks the whole block first; visits the entries only when it is well formed.
 * Returns 1 for a well-formed block, 0 otherwise. */
int PwTagParse(const void* data, uint32_t size, PwTagVisitor visit, void* context);

#ifdef __cplusplus
}
#endif

#endif
