/* The parent side of pipewright as a C interface: one run of pipewright.exe from the start to the
 * end, for a parent written in C, built with another compiler (MSVC), or in a language that
 * calls C. Plain types only; every function uses the C calling convention (__cdecl) and is
 * exported from pwparent.dll under its own name, undecorated. The same functions come as a
 * static library for mingw-w64. Win32, 32-bit like the bridge.
 *
 * It is the C++ library of parent/protocol.h (BridgeRun) underneath, and behaves as README.txt
 * beside the kit's include folder tells (kit/parent/README.txt of the release archive; in the
 * sources, "Writing a parent of your own" in README.md): the waits are the caller's, a run that
 * is given up is cancelled (the bridge deletes its output) before the bridge is ended, and the
 * exit code stays readable after the end.
 *
 * Threads. A pwp_run is used by one thread at a time; runs share nothing, so any number of
 * threads may each drive runs of their own. pwp_cancel and pwp_kill are the exception: any
 * thread may call them from pwp_create until pwp_destroy begins, also while another thread is
 * blocked in a call on the run.
 *
 * Errors. pwp_error_code and pwp_error_text say why the last call on the run that did not
 * return PWP_OK did not; a call that returns PWP_OK clears them (0 and ""). pwp_stop sets them
 * when it had to end the bridge and clears them otherwise. pwp_cancel, pwp_kill, pwp_flags,
 * pwp_exit_code, pwp_process, pwp_error_code and pwp_error_text leave them as they are. A
 * pwp_tags keeps its own (pwp_tags_error_text), by the same rule.
 *
 * Blocking. A read waits at most its timeout_ms. A send waits until the bridge has taken the
 * bytes: at most stall_limit_ms when that is set (then the bridge is ended), and never past the
 * deadline. pwp_await_exit waits at most its timeout_ms, pwp_stop and pwp_destroy at most
 * stop_wait_ms, and when the bridge must be ended after that, each waits up to kill_wait_ms
 * more for it to be gone: with the defaults, pwp_destroy of a run whose bridge does not end may
 * take 10 s. A thread that must not wait that long (a UI thread) calls pwp_kill first, after
 * which the teardown takes only as long as the system needs to end the process; or it waits for
 * pwp_process(run) in its message loop (MsgWaitForMultipleObjects) and calls pwp_destroy once
 * the bridge has ended; or it leaves the run to a worker thread and wakes that with pwp_cancel.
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
 *   if (failed)
 *     fprintf(stderr, "%s (error %lu)\n", pwp_error_text(run), (unsigned long)pwp_error_code(run));
 *   pwp_destroy(run);   (a run not finished is cancelled here)
 */
#ifndef PIPEWRIGHT_PWPARENT_H
#define PIPEWRIGHT_PWPARENT_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "parent/pwparent_version.h" /* PWP_VERSION_MAJOR, _MINOR, _PATCH of this header */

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
  PWP_OK = 0,          /* done; for a read: every byte came */
  PWP_ERROR = 1,       /* not done: pwp_error_code and pwp_error_text say why */
  PWP_CLOSED = 2,      /* a read: the bridge ended before sending the byte */
  PWP_TIMED_OUT = 3,   /* a read: the time given passed */
  PWP_INTERRUPTED = 4, /* a read: the caller's event was signalled */
  PWP_CANCELLED = 5    /* the run was cancelled (pwp_cancel): the call stopped or did nothing */
};

/* A version as one number, (major << 16) | (minor << 8) | patch, so that versions compare as
 * numbers, also in #if: PWP_VERSION is this header's, pwp_version() that of the library the
 * program runs with. */
#define PWP_VERSION_NUMBER(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define PWP_VERSION PWP_VERSION_NUMBER(PWP_VERSION_MAJOR, PWP_VERSION_MINOR, PWP_VERSION_PATCH)
uint32_t PWP_CALL pwp_version(void);

/* The bridge's answers and limits (wire/wire.h). */
#define PWP_STATUS_READY 0u
#define PWP_STATUS_PLUGIN_NOT_LOADED 1u
#define PWP_ACKNOWLEDGEMENT 1u
#define PWP_EXIT_SUCCESS 0u
#define PWP_EXIT_FAILURE 0xFFFFFFFFu /* -1 */
#define PWP_MAX_PATH_BYTES 260u
#define PWP_CHUNK_MAX_BYTES 256000u
#define PWP_WAIT_FOREVER 0xFFFFFFFFu

/* How to start the bridge. pwp_options_init fills in the defaults; only exe must be set.
 * pwp_start copies what the pointers name: they need not outlive the call.
 *
 * The size rule. size holds the size of the structure as the program's header declares it
 * (pwp_options_init sets it). Fields are only ever added at the end, and 0 (NULL) in a field
 * added later means what the library did before it. The library reads the fields it knows that
 * lie within size, takes the default for a field it knows beyond size (a program built with an
 * older header), ignores what lies beyond the fields it knows (a program built with a newer
 * header, run with an older pwparent.dll), and refuses only a size below PWP_OPTIONS_SIZE_1, the
 * size of the first pwp_options (up to stop_wait_ms: 40 bytes). */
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
  /* After the first pwp_options. environment: NULL, this process's environment; else the
   * bridge's, as an ANSI block "NAME=value\0NAME=value\0\0" (CreateProcessA's form), such as
   * this process's with PATH or PIPEWRIGHT_LOG changed. */
  const char* environment;
} pwp_options;

#define PWP_OPTIONS_SIZE_1 40u

/* Fills in the defaults of the fields the library knows within size bytes, zeroes the rest of
 * the size bytes and sets options->size to size. pwp_options_init(&o) passes sizeof o, so a
 * program built with this header gets every field it has set. A language that calls the DLL by
 * name passes the size of its own structure. */
void PWP_CALL pwp_options_init_size(pwp_options* options, uint32_t size);
/* The DLL's export of this name serves programs built with the first header: it fills in the
 * first pwp_options (PWP_OPTIONS_SIZE_1 bytes), as they declare it. */
void PWP_CALL pwp_options_init(pwp_options* options);
#define pwp_options_init(options) pwp_options_init_size((options), (uint32_t)sizeof *(options))

typedef struct pwp_run pwp_run;

/* A run, not started yet; NULL only when there is no memory. */
pwp_run* PWP_CALL pwp_create(void);
/* The teardown (pwp_stop), then the run is freed; it may wait as pwp_stop does (see Blocking
 * above). */
void PWP_CALL pwp_destroy(pwp_run* run);

int PWP_CALL pwp_start(pwp_run* run, const pwp_options* options);

/* The request: a zero-terminated ANSI path of at most 260 bytes and 259 characters, what
 * Windows' ANSI file calls take (a longer one is refused and nothing is sent), the tags flag
 * (0: no tags written) and the tag block (size 0 allowed). */
int PWP_CALL pwp_send_request(pwp_run* run, const char* path, unsigned char tags_flag,
                              const void* tag_block, uint32_t tag_block_size);
int PWP_CALL pwp_send_config_request(pwp_run* run);

/* The one-byte answers. timeout_ms may be PWP_WAIT_FOREVER; interrupt is an event HANDLE of
 * the caller's, or NULL. A status byte not read yet is read before the acknowledgement, within
 * the same timeout_ms; after status 1 no acknowledgement comes (PWP_CLOSED). */
int PWP_CALL pwp_read_status(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                             unsigned char* status);
int PWP_CALL pwp_read_acknowledgement(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                                      unsigned char* acknowledgement);

/* A data command: at most PWP_CHUNK_MAX_BYTES of PCM (44,100 Hz, 16-bit, stereo). */
int PWP_CALL pwp_send_chunk(pwp_run* run, const void* pcm, uint32_t size);
int PWP_CALL pwp_send_finish(pwp_run* run);
int PWP_CALL pwp_send_cancel(pwp_run* run);

/* The end, awaited at most timeout_ms; a run not finished is cancelled first. PWP_OK with the
 * exit code. When the bridge has not ended in time it is ended, unlike Python's
 * Popen.wait(timeout), which leaves the process running: PWP_ERROR, and *exit_code is the kill
 * code (after up to kill_wait_ms more). To wait without ending it, wait for pwp_process(run) and
 * read pwp_exit_code. The output file is final only after PWP_OK. */
int PWP_CALL pwp_await_exit(pwp_run* run, uint32_t timeout_ms, uint32_t* exit_code);
/* The teardown with stop_wait_ms; nothing once the run has ended. */
void PWP_CALL pwp_stop(pwp_run* run);
/* PWP_OK with the exit code once the bridge has ended, also after pwp_stop. */
int PWP_CALL pwp_exit_code(const pwp_run* run, uint32_t* exit_code);
/* The bridge's process HANDLE, to wait for along with handles of one's own; NULL before the
 * start. The run owns it: do not close it. It stays valid until pwp_destroy (DuplicateHandle
 * gives one to keep longer). */
void* PWP_CALL pwp_process(const pwp_run* run);

/* Cancels the run, from any thread: a call blocked on it in another thread wakes at once and
 * returns PWP_CANCELLED (a chunk may have gone in part), and so does every later call but the
 * teardown's (pwp_await_exit, pwp_stop, pwp_destroy), which ends the run as it ends one given
 * up: the bridge is sent a cancel and deletes its output, or is ended at once when a command
 * was cut short (then the teardown deletes the run's file at the output path,
 * PWP_FLAG_OUTPUT_REMOVED). pwp_cancel does not wait, and does not cut short a wait of the
 * teardown (pwp_kill does). PWP_OK; PWP_ERROR without a run. */
int PWP_CALL pwp_cancel(pwp_run* run);
/* Ends the bridge now with kill_exit_code and returns without waiting for it to be gone, as
 * Python's Popen.kill() and libuv's uv_process_kill do, from any thread: a call blocked on the
 * run in another thread sees the bridge's end at once (a read PWP_CLOSED, a send PWP_ERROR),
 * and the teardown deletes the run's unfinished output. PWP_OK also when the bridge had ended
 * already; PWP_ERROR before the start. */
int PWP_CALL pwp_kill(pwp_run* run);

/* What happened to the run, as bits:
 *   PWP_FLAG_OUTPUT_REMOVED   the teardown deleted the run's file that the bridge left at the
 *                             output path
 *   PWP_FLAG_KILLED           the bridge was ended: by pwp_kill, the stall limit, the deadline,
 *                             or the teardown when it did not end by itself
 *   PWP_FLAG_STALLED          ended by the stall limit
 *   PWP_FLAG_DEADLINE_PASSED  ended by the deadline
 *   PWP_FLAG_CANCELLED        pwp_cancel was called */
#define PWP_FLAG_OUTPUT_REMOVED 1u
#define PWP_FLAG_KILLED 2u
#define PWP_FLAG_STALLED 4u
#define PWP_FLAG_DEADLINE_PASSED 8u
#define PWP_FLAG_CANCELLED 16u
uint32_t PWP_CALL pwp_flags(const pwp_run* run);

/* Why the last call that did not return PWP_OK did not (see Errors above): a Win32 error code
 * (ERROR_CANCELLED after pwp_cancel) and an ANSI text, valid until the next call on the run. */
uint32_t PWP_CALL pwp_error_code(const pwp_run* run);
const char* PWP_CALL pwp_error_text(const pwp_run* run);

/* A tag block in the stand-in quillcore.dll's format, of the eleven keys the bridge reads
 * (wire/tag_keys.h lists them with the item each becomes): "Title", "Artist", "Album", "Year",
 * "Category", "AlbumArtist", "URL", "Copyright", "EncodedBy", "Comment" take an ANSI text,
 * "Number" a number. Any other key, a key of the other kind, or a NULL key or text is refused
 * (PWP_ERROR, pwp_tags_error_text says why; a call that returns PWP_OK clears it). */
typedef struct pwp_tags pwp_tags;
pwp_tags* PWP_CALL pwp_tags_create(void);
void PWP_CALL pwp_tags_destroy(pwp_tags* tags);
int PWP_CALL pwp_tags_text(pwp_tags* tags, const char* key, const char* text);
int PWP_CALL pwp_tags_number(pwp_tags* tags, const char* key, uint32_t value);
/* The block for pwp_send_request, valid until the next call on tags; size 0 when empty; NULL
 * when there is no memory. */
const void* PWP_CALL pwp_tags_data(pwp_tags* tags, uint32_t* size);
const char* PWP_CALL pwp_tags_error_text(const pwp_tags* tags);

#ifdef __cplusplus
}
#endif

#endif
