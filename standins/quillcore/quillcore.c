/* Stand-in for quillcore.dll: keeps tag sets in memory, loaded from the serialized form of
 * tagset_format.h, and converts ANSI text to UTF-8 through the system's code page. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tagset_format.h"

#define QC_EXPORT __declspec(dllexport) __cdecl

typedef struct Entry {
  char* key;
  int kind;
  char* text; /* zero-terminated, for PW_TAG_TEXT */
  uint32_t number;
} Entry;

/* Keys are unique within a set because Store reuses a matching entry. Entries up to count are
   filled; those from count to capacity are uninitialised. */
typedef struct TagSet {
  Entry* entries;
  uint32_t count;
  uint32_t capacity;
} TagSet;

static CRITICAL_SECTION g_lock;
static TagSet** g_sets;
static uint32_t g_setCount;

/* A handle is the table index plus one, which leaves 0 free to mean failure: handle 1 is
   g_sets[0]. */
static TagSet* Lookup(uint32_t handle) {
  if (handle == 0 || handle > g_setCount) return NULL;
  return g_sets[handle - 1];
}

static char* CopyText(const char* text, uint32_t length) {
  char* copy = (char*)malloc(length + 1);
  if (copy) {
    memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

/* The visitor that PwTagParse calls for each entry. The key arrives without a terminator, so it is
   matched by length first and then by bytes. A matching entry is overwritten in place; otherwise
   one is appended, and the array doubles when full, so the 17th key grows it from 16 to 32. */
static void Store(void* context, const char* key, uint32_t keyLength, int kind, const char* text,
                  uint32_t textLength, uint32_t number) {
  TagSet* set = (TagSet*)context;
  Entry* slot = NULL;
  for (uint32_t i = 0; i < set->count; ++i) {
    if (strlen(set->entries[i].key) == keyLength &&
        memcmp(set->entries[i].key, key, keyLength) == 0)
      slot = &set->entries[i];
  }
  if (slot == NULL) {
    if (set->count == set->capacity) {
      uint32_t capacity = set->capacity ? set->capacity * 2 : 16;
      Entry* grown = (Entry*)realloc(set->entries, capacity * sizeof(Entry));
      /* A failed realloc leaves the old array valid, so the set keeps what it already holds. */
      if (grown == NULL) return;
      set->entries = grown;
      set->capacity = capacity;
    }
    /* The key is copied before count is raised, so Find never meets an entry with a null key. */
    char* keyCopy = CopyText(key, keyLength);
    if (keyCopy == NULL) return;
    slot = &set->entries[set->count++];
    /* Grown memory is uninitialised; zeroing makes the free of slot->text below harmless for a new
       entry. */
    memset(slot, 0, sizeof *slot);
    slot->key = keyCopy;
  }
  /* Replacing a text invalidates any pointer that ID3Helper_GetStr returned for this key earlier. */
  free(slot->text);
  slot->text = NULL;
  slot->kind = kind;
  slot->number = number;
  if (kind == PW_TAG_TEXT) slot->text = CopyText(text, textLength);
}

static const Entry* Find(uint32_t handle, const char* key) {
  TagSet* set = Lookup(handle);
  if (set == NULL || key == NULL) return NULL;
  for (uint32_t i = 0; i < set->count; ++i) {
    if (strcmp(set->entries[i].key, key) == 0) return &set->entries[i];
  }
  return NULL;
}

uint32_t QC_EXPORT ID3Helper_Alloc(void) {
  TagSet* set = (TagSet*)calloc(1, sizeof(TagSet));
  if (set == NULL) return 0;
  EnterCriticalSection(&g_lock);
  /* Only the table of pointers may move; each TagSet stays at its own address. */
  TagSet** grown = (TagSet**)realloc(g_sets, (g_setCount + 1) * sizeof(TagSet*));
  uint32_t handle = 0;
  if (grown != NULL) {
    g_sets = grown;
    g_sets[g_setCount++] = set;
    handle = g_setCount;
  } else {
    free(set);
  }
  LeaveCriticalSection(&g_lock);
  return handle;
}

/* Entries merge into what the set already holds. A malformed block returns 0 before Store runs,
   leaving the set unchanged. */
int32_t QC_EXPORT ID3Helper_PutData(uint32_t handle, const void* data, uint32_t length) {
  TagSet* set = Lookup(handle);
  if (set == NULL) return 0;
  return PwTagParse(data, length, Store, set);
}

const char* QC_EXPORT ID3Helper_GetStr(uint32_t handle, const char* key) {
  const Entry* entry = Find(handle, key);
  return (entry && entry->kind == PW_TAG_TEXT) ? entry->text : NULL;
}

uint32_t QC_EXPORT ID3Helper_GetDword(uint32_t handle, const char* key) {
  const Entry* entry = Find(handle, key);
  return (entry && entry->kind == PW_TAG_NUMBER) ? entry->number : 0;
}

char* QC_EXPORT UNC_AnsiToUtf8(const char* text) {
  if (text == NULL) return NULL;
  /* Length -1 includes the terminator in both conversions, so the result is zero-terminated. With
     code page 1252, the single byte E9 gives wide = 2 and bytes = 3 (C3 A9 00). */
  int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
  if (wide <= 0) return NULL;
  WCHAR* buffer = (WCHAR*)malloc((size_t)wide * sizeof(WCHAR));
  if (buffer == NULL) return NULL;
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, buffer, wide);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, wide, NULL, 0, NULL, NULL);
  char* utf8 = bytes > 0 ? (char*)malloc((size_t)bytes) : NULL;
  if (utf8 != NULL) WideCharToMultiByte(CP_UTF8, 0, buffer, wide, utf8, bytes, NULL, NULL);
  free(buffer);
  return utf8;
}

void QC_EXPORT UNC_freeStr(char* text) {
  free(text);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_lock);
  return TRUE;
}
