/* c_parent.exe: a parent written in C against the C interface alone (parent/pwparent.h), as an
 * integrator's C parent is. The test command builds it three ways: by the C compiler against
 * pwparent.dll (c_parent_run), in an outside project of C alone against the static library,
 * and with the MSVC ABI by clang-cl and lld-link against an import library made from
 * pwparent.def (both in integrator_tests.py). Under Wine it drives the real bridge with the
 * stand-in plug-in, and fake_bridge.exe (tests/fakes/fake_bridge.cpp), both found in the folder
 * PW_C_PARENT_BIN (by default its own): the versions; a whole run with tags and an environment of
 * its own; a cancel; a run given up; the options' size rule; the acknowledgement read before the
 * status byte; the stall limit, the deadline and a kill that does not wait, with the flags each
 * leaves; a cancel from another thread while a chunk send is blocked; and what is refused, with
 * the error texts. PW_C_PARENT_VERSION names the version the header must carry. It prints one
 * line a check and ends with 0 when all passed; the finished file and the audio sent go to the
 * folder named in PW_C_PARENT_ARTIFACTS, for c_parent_files.py (ffmpeg, mutagen).
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "parent/pwparent.h"

#define KILL_CODE 0xDEADDEADu

static int g_failures = 0;
static char g_bin[MAX_PATH];
static wchar_t g_bridge[MAX_PATH + 32];
static wchar_t g_fake[MAX_PATH + 32];

static void Check(int ok, const char* what, const pwp_run* run) {
  if (ok) {
    printf("ok      %s\n", what);
  } else {
    ++g_failures;
    printf("FAILED  %s", what);
    if (run != NULL)
      printf(": %s (error %lu)", pwp_error_text(run), (unsigned long)pwp_error_code(run));
    printf("\n");
  }
  fflush(stdout);
}

static int FileExists(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static int NoError(const pwp_run* run) {
  return pwp_error_code(run) == 0 && pwp_error_text(run)[0] == '\0';
}

/* 16-bit stereo PCM that is not silence; one whole chunk of it for the sends that block. */
static unsigned char g_audio[88200];
static unsigned char g_chunk[PWP_CHUNK_MAX_BYTES];

static void MakeAudio(void) {
  unsigned int noise = 12345;
  size_t i;
  for (i = 0; i < sizeof g_audio; ++i) {
    noise = noise * 1664525u + 1013904223u;
    g_audio[i] = (unsigned char)(noise >> 24);
  }
}

static int SetPluginDirectory(const char* dir) {
  HKEY key = NULL;
  LONG done = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\ahead\\shared", 0, NULL, 0,
                              KEY_SET_VALUE, NULL, &key, NULL);
  if (done != ERROR_SUCCESS) return 0;
  done = RegSetValueExA(key, "AudioPlugIn", 0, REG_SZ, (const BYTE*)dir, (DWORD)strlen(dir) + 1);
  RegCloseKey(key);
  return done == ERROR_SUCCESS;
}

/* This process's environment with the variables of `extra` (NULL-terminated) after it, as an
 * ANSI block; free() it. */
static char* EnvironmentWith(const char* const* extra) {
  char* strings = GetEnvironmentStringsA();
  const char* p;
  size_t size = 1, at = 0, i;
  char* block;
  for (p = strings; *p != '\0'; p += strlen(p) + 1) size += strlen(p) + 1;
  for (i = 0; extra[i] != NULL; ++i) size += strlen(extra[i]) + 1;
  block = (char*)malloc(size);
  if (block == NULL) return NULL;
  for (p = strings; *p != '\0'; p += strlen(p) + 1) {
    memcpy(block + at, p, strlen(p) + 1);
    at += strlen(p) + 1;
  }
  for (i = 0; extra[i] != NULL; ++i) {
    memcpy(block + at, extra[i], strlen(extra[i]) + 1);
    at += strlen(extra[i]) + 1;
  }
  block[at] = '\0';
  FreeEnvironmentStringsA(strings);
  return block;
}

/* Options for the real bridge, or for fake_bridge.exe when environment is set. */
static void Options(pwp_options* options, const char* environment) {
  pwp_options_init(options);
  options->exe = environment != NULL ? g_fake : g_bridge;
  options->environment = environment;
  options->stall_limit_ms = 30000;
  options->kill_exit_code = KILL_CODE;
}

/* Starts a run with these options and sends the request; 1 when the status byte was 0. */
static int BeginWith(pwp_run* run, const pwp_options* options, const char* path, unsigned char flag,
                     const void* block, uint32_t size) {
  unsigned char status = 0xFF;
  return pwp_start(run, options) == PWP_OK &&
         pwp_send_request(run, path, flag, block, size) == PWP_OK &&
         pwp_read_status(run, 30000, NULL, &status) == PWP_OK && status == PWP_STATUS_READY;
}

static int Begin(pwp_run* run, const char* path, unsigned char flag, const void* block,
                 uint32_t size) {
  pwp_options options;
  Options(&options, NULL);
  return BeginWith(run, &options, path, flag, block, size);
}

static int SendAudio(pwp_run* run) {
  uint32_t at = 0;
  while (at < sizeof g_audio) {
    uint32_t piece = sizeof g_audio - at < 40000 ? (uint32_t)(sizeof g_audio - at) : 40000;
    if (pwp_send_chunk(run, g_audio + at, piece) != PWP_OK) return 0;
    at += piece;
  }
  return 1;
}

static void Versions(void) {
  const char* expected = getenv("PW_C_PARENT_VERSION");
  char header[32];
  snprintf(header, sizeof header, "%d.%d.%d", PWP_VERSION_MAJOR, PWP_VERSION_MINOR,
           PWP_VERSION_PATCH);
  printf("        the header's version: %s\n", header);
  Check(expected != NULL && strcmp(header, expected) == 0,
        "the header carries the project's version (PW_C_PARENT_VERSION)", NULL);
  Check(pwp_version() == PWP_VERSION &&
            PWP_VERSION ==
                PWP_VERSION_NUMBER(PWP_VERSION_MAJOR, PWP_VERSION_MINOR, PWP_VERSION_PATCH),
        "pwp_version() is the header's PWP_VERSION", NULL);
#if PWP_VERSION < PWP_VERSION_NUMBER(1, 1, 0)
  Check(0, "PWP_VERSION compares in #if", NULL);
#endif
}

static void TagTexts(pwp_tags* tags) {
  Check(pwp_tags_text(tags, "Title", "From C") == PWP_OK &&
            pwp_tags_text(tags, "AlbumArtist", "The C Parents") == PWP_OK &&
            pwp_tags_number(tags, "Number", 5) == PWP_OK,
        "pwp_tags_text and pwp_tags_number take the bridge's keys", NULL);
  Check(pwp_tags_text(tags, "Genre", "Jazz") == PWP_ERROR &&
            strstr(pwp_tags_error_text(tags), "not a key the bridge reads") != NULL,
        "a key the bridge does not read is refused", NULL);
  Check(pwp_tags_text(tags, "Comment", NULL) == PWP_ERROR &&
            strstr(pwp_tags_error_text(tags), "Comment: the text is missing (NULL)") != NULL,
        "a NULL text is refused with a text of its own, not the last one", NULL);
  Check(pwp_tags_text(tags, "Number", "5") == PWP_ERROR &&
            strstr(pwp_tags_error_text(tags), "is a number") != NULL,
        "a number key takes no text", NULL);
  Check(pwp_tags_text(tags, "Title", "From C") == PWP_OK && pwp_tags_error_text(tags)[0] == '\0',
        "a tag taken clears the error text", NULL);
}

/* The size rule, from both sides: a program built with a newer header (a larger pwp_options,
 * with a field this library does not know) and one built with the first header. */
static void OptionsSizes(void) {
  struct {
    pwp_options options;
    uint32_t later[3]; /* fields of a newer header */
  } newer;
  pwp_options first;
  pwp_run* run = pwp_create();

  memset(&newer, 0xAB, sizeof newer);
  pwp_options_init_size(&newer.options, sizeof newer);
  Check(newer.options.size == sizeof newer && newer.later[0] == 0 && newer.later[2] == 0 &&
            newer.options.stop_wait_ms == 5000 && newer.options.environment == NULL,
        "pwp_options_init_size: the defaults, the fields it does not know zeroed", NULL);
  newer.later[0] = newer.later[1] = newer.later[2] = 0xFFFFFFFFu;
  newer.options.exe = g_bridge;
  Check(pwp_start(run, &newer.options) == PWP_OK,
        "a larger pwp_options (a newer header) starts: the fields it does not know are ignored",
        run);
  pwp_destroy(run);

  memset(&first, 0xAB, sizeof first);
  first.environment = (const char*)&first; /* not a block: must stay unread */
  (pwp_options_init)(&first);
  Check(first.size == PWP_OPTIONS_SIZE_1 && first.kill_wait_ms == 5000 &&
            first.environment == (const char*)&first,
        "the export pwp_options_init fills the first pwp_options, no byte more", NULL);
  first.exe = g_bridge;
  run = pwp_create();
  Check(pwp_start(run, &first) == PWP_OK,
        "the first pwp_options (an older header) starts, environment unread", run);
  pwp_destroy(run);

  first.size = PWP_OPTIONS_SIZE_1 - 4;
  run = pwp_create();
  Check(pwp_start(run, &first) == PWP_ERROR && pwp_error_code(run) == ERROR_INVALID_PARAMETER &&
            strstr(pwp_error_text(run), "size is 36 bytes") != NULL,
        "a size below the first pwp_options' is refused, and the text says so", run);
  pwp_destroy(run);
}

/* The acknowledgement read first: the status byte not read yet is taken before it. */
static void AcknowledgementFirst(const char* artifacts) {
  static const char* const noPlugin[] = {"PW_FAKE_BRIDGE=wait-eof", NULL};
  char* noPluginEnv = EnvironmentWith(noPlugin);
  char path[MAX_PATH * 2];
  unsigned char ack = 0, status = 0;
  uint32_t code = 0;
  pwp_options options;
  pwp_run* run = pwp_create();
  snprintf(path, sizeof path, "%s\\ack-first.m4a", artifacts);
  Options(&options, NULL);
  Check(pwp_start(run, &options) == PWP_OK && pwp_send_request(run, path, 0, NULL, 0) == PWP_OK &&
            SendAudio(run) && pwp_send_finish(run) == PWP_OK,
        "request, audio and finish, no status read", run);
  Check(pwp_read_acknowledgement(run, 30000, NULL, &ack) == PWP_OK && ack == PWP_ACKNOWLEDGEMENT,
        "the acknowledgement read first is 1: the status byte was read before it", run);
  Check(pwp_read_status(run, 0, NULL, &status) == PWP_ERROR &&
            pwp_error_code(run) == ERROR_INVALID_FUNCTION,
        "and the status byte counts as read", run);
  Check(pwp_await_exit(run, 30000, &code) == PWP_OK && code == PWP_EXIT_SUCCESS,
        "the bridge ended with 0", run);
  pwp_destroy(run);

  /* No plug-in: status 1, and no acknowledgement comes. (fake_bridge.exe answers 1 and reads
   * on to the end of its input, so the finish always finds a reader.) */
  run = pwp_create();
  Options(&options, noPluginEnv);
  Check(pwp_start(run, &options) == PWP_OK && pwp_send_request(run, path, 0, NULL, 0) == PWP_OK &&
            pwp_send_finish(run) == PWP_OK,
        "no plug-in: request and finish, no status read", run);
  Check(pwp_read_acknowledgement(run, 30000, NULL, &ack) == PWP_CLOSED,
        "no plug-in: the acknowledgement read gives PWP_CLOSED after status 1", run);
  Check(pwp_await_exit(run, 30000, &code) == PWP_OK && code == 7,
        "and the bridge ends once the parent's end is closed", run);
  pwp_destroy(run);
  free(noPluginEnv);
}

/* The flags a run ends with when the stall limit, the deadline or pwp_kill ends the bridge. */
static DWORD WINAPI ReadStatusForever(LPVOID run) {
  unsigned char status = 0;
  return (DWORD)pwp_read_status((pwp_run*)run, PWP_WAIT_FOREVER, NULL, &status);
}

static void EndsAndFlags(const char* artifacts) {
  static const char* const stall[] = {"PW_FAKE_BRIDGE=stall", NULL};
  static const char* const silent[] = {"PW_FAKE_BRIDGE=silent", NULL};
  char* stallEnv = EnvironmentWith(stall);
  char* silentEnv = EnvironmentWith(silent);
  char path[MAX_PATH * 2];
  unsigned char status = 0;
  uint32_t code = 0;
  DWORD read = 0;
  HANDLE reader, process;
  pwp_options options;
  pwp_run* run = pwp_create();

  snprintf(path, sizeof path, "%s\\stalled.m4a", artifacts);
  Options(&options, stallEnv);
  options.stall_limit_ms = 300;
  Check(BeginWith(run, &options, path, 0, NULL, 0) && FileExists(path),
        "fake bridge (stall): status 0, the file made", run);
  Check(pwp_send_chunk(run, g_chunk, sizeof g_chunk) == PWP_ERROR &&
            pwp_error_code(run) == ERROR_TIMEOUT,
        "a chunk the bridge does not take ends at the stall limit", run);
  Check(pwp_flags(run) == (PWP_FLAG_KILLED | PWP_FLAG_STALLED), "flags: killed, stalled", run);
  pwp_stop(run);
  Check(pwp_flags(run) == (PWP_FLAG_KILLED | PWP_FLAG_STALLED | PWP_FLAG_OUTPUT_REMOVED) &&
            !FileExists(path),
        "after the teardown: the output removed", run);
  pwp_destroy(run);

  run = pwp_create();
  Options(&options, silentEnv);
  options.deadline_ms = 300;
  Check(pwp_start(run, &options) == PWP_OK && pwp_send_request(run, path, 0, NULL, 0) == PWP_OK &&
            pwp_read_status(run, 30000, NULL, &status) == PWP_TIMED_OUT,
        "fake bridge (silent): the status read ends at the deadline", run);
  Check(pwp_flags(run) == (PWP_FLAG_KILLED | PWP_FLAG_DEADLINE_PASSED),
        "flags: killed, deadline passed", run);
  pwp_destroy(run);

  run = pwp_create();
  Check(pwp_kill(run) == PWP_ERROR, "pwp_kill before the start: nothing to end", NULL);
  Options(&options, silentEnv);
  Check(pwp_start(run, &options) == PWP_OK && pwp_send_request(run, path, 0, NULL, 0) == PWP_OK,
        "fake bridge (silent): started", run);
  process = pwp_process(run); /* before the other thread uses the run */
  reader = CreateThread(NULL, 0, ReadStatusForever, run, 0, NULL);
  Check(reader != NULL && pwp_kill(run) == PWP_OK, "pwp_kill from this thread", NULL);
  Check(WaitForSingleObject(process, 10000) == WAIT_OBJECT_0,
        "the process ends after pwp_kill returned", NULL);
  Check(reader != NULL && WaitForSingleObject(reader, 10000) == WAIT_OBJECT_0 &&
            GetExitCodeThread(reader, &read) && read == PWP_CLOSED,
        "the status read waiting in another thread ends with the bridge: PWP_CLOSED", NULL);
  if (reader != NULL) CloseHandle(reader);
  Check(
      pwp_exit_code(run, &code) == PWP_OK && code == KILL_CODE && pwp_flags(run) == PWP_FLAG_KILLED,
      "the kill code, flags: killed", run);
  pwp_destroy(run);
  free(stallEnv);
  free(silentEnv);
}

/* A cancel from another thread while a send is blocked: the bridge reads part of the first
 * chunk and then nothing more, and says so with an event. */
struct Sender {
  pwp_run* run;
  int result;
  uint32_t error;
};

static DWORD WINAPI SendUntilRefused(LPVOID parameter) {
  struct Sender* sender = (struct Sender*)parameter;
  do {
    sender->result = pwp_send_chunk(sender->run, g_chunk, sizeof g_chunk);
  } while (sender->result == PWP_OK);
  sender->error = pwp_error_code(sender->run);
  return 0;
}

static void CancelFromAnotherThread(const char* artifacts) {
  char path[MAX_PATH * 2], eventName[64], eventVariable[96];
  const char* extra[] = {"PW_FAKE_BRIDGE=mid-chunk", eventVariable, NULL};
  char* environment;
  HANDLE event, sender;
  struct Sender send = {NULL, -1, 0};
  pwp_options options;
  pwp_run* run = pwp_create();

  snprintf(path, sizeof path, "%s\\cancelled-mid-chunk.m4a", artifacts);
  snprintf(eventName, sizeof eventName, "pw-c-parent-%lu", (unsigned long)GetCurrentProcessId());
  snprintf(eventVariable, sizeof eventVariable, "PW_FAKE_BRIDGE_EVENT=%s", eventName);
  event = CreateEventA(NULL, TRUE, FALSE, eventName);
  environment = EnvironmentWith(extra);
  Options(&options, environment);
  options.stall_limit_ms = 0; /* the send waits as long as the bridge lives */
  Check(event != NULL && BeginWith(run, &options, path, 0, NULL, 0),
        "fake bridge (mid-chunk): status 0", run);
  send.run = run;
  sender = CreateThread(NULL, 0, SendUntilRefused, &send, 0, NULL);
  Check(sender != NULL && WaitForSingleObject(event, 30000) == WAIT_OBJECT_0,
        "the bridge has read part of a chunk and takes no more", NULL);
  Check(pwp_cancel(run) == PWP_OK, "pwp_cancel from this thread", NULL);
  Check(sender != NULL && WaitForSingleObject(sender, 10000) == WAIT_OBJECT_0,
        "the send blocked in the other thread has returned", NULL);
  Check(send.result == PWP_CANCELLED && send.error == ERROR_CANCELLED,
        "it returned PWP_CANCELLED with ERROR_CANCELLED", NULL);
  if (sender != NULL) CloseHandle(sender);
  Check(pwp_send_finish(run) == PWP_CANCELLED, "a later call: PWP_CANCELLED, nothing sent", run);
  pwp_stop(run);
  Check(pwp_flags(run) == (PWP_FLAG_CANCELLED | PWP_FLAG_KILLED | PWP_FLAG_OUTPUT_REMOVED) &&
            !FileExists(path),
        "the teardown ended the bridge (the chunk was cut) and removed the output", run);
  pwp_destroy(run);
  if (event != NULL) CloseHandle(event);
  free(environment);
}

int main(void) {
  char artifacts[MAX_PATH], finished[MAX_PATH * 2], cancelled[MAX_PATH * 2];
  char givenUp[MAX_PATH * 2], logPath[MAX_PATH * 2], logVariable[MAX_PATH * 2 + 16];
  char tooLong[400];
  const char* extra[] = {logVariable, NULL};
  char* environment;
  DWORD n = GetEnvironmentVariableA("PW_C_PARENT_BIN", g_bin, sizeof g_bin);
  pwp_tags* tags = pwp_tags_create();
  pwp_run* run;
  pwp_options options;
  const void* block;
  uint32_t size = 0, code = 0;
  unsigned char ack = 0;

  if (n >= sizeof g_bin || tags == NULL) return 2;
  if (n == 0) { /* this program's own folder */
    char* slash;
    n = GetModuleFileNameA(NULL, g_bin, sizeof g_bin);
    slash = strrchr(g_bin, '\\');
    if (n == 0 || n >= sizeof g_bin || slash == NULL) return 2;
    *slash = '\0';
  }
  n = GetEnvironmentVariableA("PW_C_PARENT_ARTIFACTS", artifacts, sizeof artifacts);
  if (n == 0 || n >= sizeof artifacts) {
    printf("PW_C_PARENT_ARTIFACTS names no folder\n");
    return 2;
  }
  CreateDirectoryA(artifacts, NULL);
  snprintf(finished, sizeof finished, "%s\\manifest.txt", artifacts);
  DeleteFileA(finished); /* an earlier run's files cannot pass for this one's */
  swprintf(g_bridge, sizeof g_bridge / sizeof g_bridge[0], L"%hs\\pipewright.exe", g_bin);
  swprintf(g_fake, sizeof g_fake / sizeof g_fake[0], L"%hs\\fake_bridge.exe", g_bin);
  snprintf(finished, sizeof finished, "%s\\finish.m4a", artifacts);
  snprintf(cancelled, sizeof cancelled, "%s\\cancel.m4a", artifacts);
  snprintf(givenUp, sizeof givenUp, "%s\\given-up.m4a", artifacts);
  snprintf(logPath, sizeof logPath, "%s\\aac-calls.log", artifacts);
  snprintf(logVariable, sizeof logVariable, "PWAAC_LOG=%s", logPath);
  DeleteFileA(logPath);
  MakeAudio();
  Versions();
  Check(SetPluginDirectory(g_bin), "the plug-in's directory is in the registry", NULL);

  /* The tag block: the bridge's keys, each of its kind; a guessed key is refused. */
  TagTexts(tags);
  block = pwp_tags_data(tags, &size);

  /* A whole run with tags, in an environment of its own: the stand-in plug-in logs its calls
   * to the file PWAAC_LOG names. */
  run = pwp_create();
  environment = EnvironmentWith(extra);
  Check(pwp_read_status(run, 0, NULL, &ack) == PWP_ERROR && !NoError(run),
        "a read before the start fails", run);
  Options(&options, NULL);
  options.environment = environment;
  Check(run != NULL && environment != NULL && pwp_start(run, &options) == PWP_OK && NoError(run),
        "the start clears the error", run);
  Check(pwp_send_request(run, finished, 1, block, size) == PWP_OK &&
            pwp_read_status(run, 30000, NULL, &ack) == PWP_OK && ack == PWP_STATUS_READY,
        "request, status 0", run);
  Check(SendAudio(run) && pwp_send_finish(run) == PWP_OK, "the audio and the finish", run);
  Check(pwp_read_acknowledgement(run, 30000, NULL, &ack) == PWP_OK && ack == PWP_ACKNOWLEDGEMENT,
        "the acknowledgement byte", run);
  Check(pwp_await_exit(run, 60000, &code) == PWP_OK && code == PWP_EXIT_SUCCESS && NoError(run),
        "the bridge ended with 0", run);
  Check(pwp_exit_code(run, &code) == PWP_OK && code == PWP_EXIT_SUCCESS && pwp_flags(run) == 0,
        "the exit code is there after the end; no flag", run);
  pwp_destroy(run);
  free(environment);
  Check(FileExists(finished), "the output file is there", NULL);
  Check(FileExists(logPath), "the bridge ran in the environment given (PWAAC_LOG)", NULL);

  /* A cancel: the bridge deletes the output. */
  run = pwp_create();
  Check(Begin(run, cancelled, 0, NULL, 0) && SendAudio(run) && pwp_send_cancel(run) == PWP_OK &&
            pwp_read_acknowledgement(run, 30000, NULL, &ack) == PWP_OK,
        "a cancel is acknowledged", run);
  Check(pwp_await_exit(run, 30000, &code) == PWP_OK && code == PWP_EXIT_FAILURE,
        "after a cancel the bridge ends with -1", run);
  pwp_destroy(run);
  Check(!FileExists(cancelled), "after a cancel the output is gone", NULL);

  /* Given up mid-run: the teardown cancels; the bridge deletes the output. */
  run = pwp_create();
  Check(Begin(run, givenUp, 0, NULL, 0) && SendAudio(run), "a run given up mid-way", run);
  Check(FileExists(givenUp), "the plug-in has made the file", NULL);
  pwp_stop(run);
  Check(NoError(run) && pwp_flags(run) == 0, "pwp_stop: the bridge ended by itself", run);
  pwp_destroy(run);
  Check(!FileExists(givenUp), "the teardown cancelled it: the output is gone", NULL);

  OptionsSizes();
  AcknowledgementFirst(artifacts);
  EndsAndFlags(artifacts);
  CancelFromAnotherThread(artifacts);

  /* Refused before anything is sent. */
  memset(tooLong, 'x', 300);
  tooLong[300] = '\0';
  run = pwp_create();
  Options(&options, NULL);
  Check(pwp_start(run, &options) == PWP_OK, "a start", run);
  Check(pwp_send_request(run, tooLong, 1, NULL, 0) == PWP_ERROR &&
            pwp_error_code(run) == ERROR_FILENAME_EXCED_RANGE,
        "a path of 300 bytes is refused with ERROR_FILENAME_EXCED_RANGE", NULL);
  Check(pwp_send_chunk(run, g_audio, 100) == PWP_ERROR &&
            pwp_error_code(run) == ERROR_INVALID_FUNCTION,
        "a chunk before the request is refused", NULL);
  pwp_destroy(run);
  run = pwp_create();
  Options(&options, NULL);
  options.exe = L"C:\\nowhere\\pipewright.exe";
  Check(pwp_start(run, &options) == PWP_ERROR && pwp_error_code(run) != 0 &&
            strstr(pwp_error_text(run), "cannot start") != NULL,
        "a bridge that is not there: the error code and its text", NULL);
  pwp_destroy(run);
  pwp_tags_destroy(tags);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\ahead\\shared");

  /* For the Linux side: the file, the audio sent. */
  {
    char pcm[MAX_PATH * 2], manifest[MAX_PATH * 2];
    FILE* f;
    snprintf(pcm, sizeof pcm, "%s\\finish.pcm", artifacts);
    snprintf(manifest, sizeof manifest, "%s\\manifest.txt", artifacts);
    f = fopen(pcm, "wb");
    Check(f != NULL && fwrite(g_audio, 1, sizeof g_audio, f) == sizeof g_audio, "finish.pcm", NULL);
    if (f != NULL) fclose(f);
    f = fopen(manifest, "wb");
    Check(f != NULL && fputs("finish.m4a finish.pcm\n", f) >= 0, "manifest.txt", NULL);
    if (f != NULL) fclose(f);
  }
  printf("%d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
