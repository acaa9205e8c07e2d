/* The parent side of pipewright as a C interface: one run of pipewright.exe from the start to the
 * end, for a parent written in C, built with another compiler (MSVC), or in a language that
 * calls C. Plain types only; every function uses the C calling convention (__cdecl) and is
 * exported from pwparent.dll under its own name, undecorated. The same functions come as a
 * static library for mingw-w64. Win32, 32-bit like the bridge.
 *
 * It is the C++ library of parent/protocol.h (BridgeRun) underneath, and behaves as the README's
 * section for integrators tells: the waits are the caller's, a run that is given up is cancelled
 * (the bridge deletes its output) before the bridge is ended, and the exit code stays readable
 * after the end. A pwp_run is used by one thread at a time.
 *
 *   pwp_options o;
 *   pwp_options_init(&o);
 *   o.exe = L"C:\\Program Files\\App\\pipewright.exe";
 *   pwp_run* run = pwp_create();
 *   if (pwp_start(run, &o) == PWP_OK && pwp_send_request(run, path, 1, block, size) == PWP_OK &&
 *       pwp_read_status(run, 30000, NULL, &status) == PWP_OK && status == 0) {
 *     ... pwp_send_chunk(run, pcm, n) for every chunk, pwp_send_finish(run),
 *     pwp_read_acknowledgement(run, 30000, NULL, &ack), pwp_await_exit(run, 60000, &code) ...
 *   }
 *   if (failed) fprintf(stderr, "%s (error %lu)\n", pwp_error_text(run), pwp_error_code(run));
 *   pwp_destroy(run);   (a run not finished is cancelled here)
 */
#ifndef PIPEWRIGHT_PWPARENT_H
#define PIPEWRIGHT_PWPARENT_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_MSC_VER) || defined(__MINGW32__)
#define PWP_CALL __cdecl
#else
#define PWP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every call's outcome. */
enum {
  PWP_OK = 0,         /* done; for a read: every byte came */
  PWP_ERROR = 1,      /* not done: pwp_error_code and pwp_error_text say why */
  PWP_CLOSED = 2,     /* a read: the bridge ended before sending the byte */
  PWP_TIMED_OUT = 3,  /* a read: the time given passed */
  PWP_INTERRUPTED = 4 /* a read: the caller's event was signalled */
};

/* The bridge's answers and limits (link/wire.h). */
#define PWP_STATUS_READY 0u
#define PWP_STATUS_PLUGIN_NOT_LOADED 1u
#define PWP_ACKNOWLEDGEMENT 1u
#define PWP_EXIT_SUCCESS 0u
#define PWP_EXIT_FAILURE 0xFFFFFFFFu /* -1 */
#define PWP_MAX_PATH_BYTES 260u
#define PWP_CHUNK_MAX_BYTES 256000u
#define PWP_WAIT_FOREVER 0xFFFFFFFFu

/* How to start the bridge. pwp_options_init fills in the defaults; only exe must be set. */
typedef struct pwp_options {
  uint32_t size;              /* sizeof(pwp_options), set by pwp_options_init */
  const wchar_t* exe;         /* the bridge's program file, best as a full path */
  const wchar_t* working_dir; /* NULL: this process's current directory */
  uint32_t creation_flags;    /* added to CreateProcess's, such as CREATE_NEW_PROCESS_GROUP */
  uint32_t pipe_buffer_size;  /* 65536; 0: the system's default */
  uint32_t stall_limit_ms;    /* 0: none; a write the bridge has not taken by then ends it */
  uint32_t deadline_ms;       /* 0: none; no wait goes past this time after the start */
  uint32_t kill_exit_code;    /* 1460 (ERROR_TIMEOUT): the exit code of a bridge ended */
  uint32_t kill_wait_ms;      /* 5000: how long to wait for an ended bridge to be gone */
  uint32_t stop_wait_ms;      /* 5000: how long the teardown waits for the bridge's own end */
} pwp_options;

typedef struct pwp_run pwp_run;

void PWP_CALL pwp_options_init(pwp_options* options);

/* A run, not started yet; NULL only when there is no memory. */
pwp_run* PWP_CALL pwp_create(void);
/* The teardown (pwp_stop), then the run is freed. */
void PWP_CALL pwp_destroy(pwp_run* run);

int PWP_CALL pwp_start(pwp_run* run, const pwp_options* options);

/* The request: a zero-terminated ANSI path of at most 260 bytes (a longer one is refused and
 * nothing is sent), the tags flag (0: no tags written) and the tag block (size 0 allowed). */
int PWP_CALL pwp_send_request(pwp_run* run, const char* path, unsigned char tags_flag,
                              const void* tag_block, uint32_t tag_block_size);
int PWP_CALL pwp_send_config_request(pwp_run* run);

/* The one-byte answers. timeout_ms may be PWP_WAIT_FOREVER; interrupt is an event HANDLE of
 * the caller's, or NULL. A status byte not read yet is read before the acknowledgement. */
int PWP_CALL pwp_read_status(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                             unsigned char* status);
int PWP_CALL pwp_read_acknowledgement(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                                      unsigned char* acknowledgement);

/* A data command: at most PWP_CHUNK_MAX_BYTES of PCM (44,100 Hz, 16-bit, stereo). */
int PWP_CALL pwp_send_chunk(pwp_run* run, const void* pcm, uint32_t size);
int PWP_CALL pwp_send_finish(pwp_run* run);
int PWP_CALL pwp_send_cancel(pwp_run* run);

/* The end, awaited at most timeout_ms; a run not finished is cancelled first. PWP_OK with the
 * exit code; PWP_ERROR when the bridge had to be ended (*exit_code is then the kill code). The
 * output file is final only after PWP_OK. */
int PWP_CALL pwp_await_exit(pwp_run* run, uint32_t timeout_ms, uint32_t* exit_code);
/* The teardown with stop_wait_ms; nothing once the run has ended. */
void PWP_CALL pwp_stop(pwp_run* run);
/* PWP_OK with the exit code once the bridge has ended, also after pwp_stop. */
int PWP_CALL pwp_exit_code(const pwp_run* run, uint32_t* exit_code);
/* The bridge's process HANDLE, to wait for along with handles of one's own; NULL before the
 * start and after pwp_destroy. */
void* PWP_CALL pwp_process(const pwp_run* run);

/* Why the last call that did not return PWP_OK did not: a Win32 error code and an ANSI text,
 * valid until the next call on the run. */
uint32_t PWP_CALL pwp_error_code(const pwp_run* run);
const char* PWP_CALL pwp_error_text(const pwp_run* run);

/* A tag block in the stand-in quillcore.dll's format, of the eleven keys the bridge reads (the
 * README's table): "Title", "Artist", "Album", "Year", "Category", "AlbumArtist", "URL",
 * "Copyright", "EncodedBy", "Comment" take an ANSI text, "Number" a number. Any other key, or a
 * key of the other kind, is refused (PWP_ERROR, pwp_tags_error_text says why). */
typedef struct pwp_tags pwp_tags;
pwp_tags* PWP_CALL pwp_tags_create(void);
void PWP_CALL pwp_tags_destroy(pwp_tags* tags);
int PWP_CALL pwp_tags_text(pwp_tags* tags, const char* key, const char* text);
int PWP_CALL pwp_tags_number(pwp_tags* tags, const char* key, uint32_t value);
/* The block for pwp_send_request, valid until the next call on tags; size 0 when empty. */
const void* PWP_CALL pwp_tags_data(pwp_tags* tags, uint32_t* size);
const char* PWP_CALL pwp_tags_error_text(const pwp_tags* tags);

#ifdef __cplusplus
}
#endif

#endif
