/* c_parent.exe: a parent written in C against pwparent.dll alone (parent/pwparent.h), built by
 * the C compiler, as an integrator's C parent is. Under Wine it drives the real bridge with the
 * stand-in plug-in (found beside this program) through a whole run with tags, a cancel, a run
 * given up mid-way (pwp_destroy), and the calls the interface refuses. It prints one line a
 * check and ends with 0 when all passed; the finished file and the audio sent go to the folder
 * named in PW_C_PARENT_ARTIFACTS, for c_parent_files.py (ffmpeg, mutagen).
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "parent/pwparent.h"

static int g_failures = 0;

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
}

static int FileExists(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* 16-bit stereo PCM that is not silence. */
static unsigned char g_audio[88200];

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

/* Starts a run and sends the request; 1 when the status byte was 0. */
static int Begin(pwp_run* run, const wchar_t* bridge, const char* path, unsigned char flag,
                 const void* block, uint32_t size) {
  pwp_options options;
  unsigned char status = 0xFF;
  pwp_options_init(&options);
  options.exe = bridge;
  options.stall_limit_ms = 30000;
  return pwp_start(run, &options) == PWP_OK &&
         pwp_send_request(run, path, flag, block, size) == PWP_OK &&
         pwp_read_status(run, 30000, NULL, &status) == PWP_OK && status == PWP_STATUS_READY;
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

int main(void) {
  char bin[MAX_PATH], artifacts[MAX_PATH], finished[MAX_PATH * 2], cancelled[MAX_PATH * 2];
  char givenUp[MAX_PATH * 2], tooLong[400];
  wchar_t bridge[MAX_PATH + 32];
  DWORD n = GetModuleFileNameA(NULL, bin, sizeof bin);
  char* slash = strrchr(bin, '\\');
  pwp_tags* tags = pwp_tags_create();
  pwp_run* run;
  const void* block;
  uint32_t size = 0, code = 0;
  unsigned char ack = 0;

  if (n == 0 || slash == NULL || tags == NULL) return 2;
  *slash = '\0';
  n = GetEnvironmentVariableA("PW_C_PARENT_ARTIFACTS", artifacts, sizeof artifacts);
  if (n == 0 || n >= sizeof artifacts) {
    printf("PW_C_PARENT_ARTIFACTS names no folder\n");
    return 2;
  }
  CreateDirectoryA(artifacts, NULL);
  snprintf(finished, sizeof finished, "%s\\manifest.txt", artifacts);
  DeleteFileA(finished); /* an earlier run's files cannot pass for this one's */
  swprintf(bridge, sizeof bridge / sizeof bridge[0], L"%hs\\pipewright.exe", bin);
  snprintf(finished, sizeof finished, "%s\\finish.m4a", artifacts);
  snprintf(cancelled, sizeof cancelled, "%s\\cancel.m4a", artifacts);
  snprintf(givenUp, sizeof givenUp, "%s\\given-up.m4a", artifacts);
  MakeAudio();
  Check(SetPluginDirectory(bin), "the plug-in's directory is in the registry", NULL);

  /* The tag block: the bridge's keys, each of its kind; a guessed key is refused. */
  Check(pwp_tags_text(tags, "Title", "From C") == PWP_OK &&
            pwp_tags_text(tags, "AlbumArtist", "The C Parents") == PWP_OK &&
            pwp_tags_number(tags, "Number", 5) == PWP_OK,
        "pwp_tags_text and pwp_tags_number take the bridge's keys", NULL);
  Check(pwp_tags_text(tags, "Genre", "Jazz") == PWP_ERROR &&
            strstr(pwp_tags_error_text(tags), "not a key the bridge reads") != NULL,
        "a key the bridge does not read is refused", NULL);
  Check(pwp_tags_text(tags, "Number", "5") == PWP_ERROR, "a number key takes no text", NULL);
  block = pwp_tags_data(tags, &size);

  /* A whole run with tags. */
  run = pwp_create();
  Check(run != NULL && Begin(run, bridge, finished, 1, block, size), "start, request, status 0",
        run);
  Check(SendAudio(run) && pwp_send_finish(run) == PWP_OK, "the audio and the finish", run);
  Check(pwp_read_acknowledgement(run, 30000, NULL, &ack) == PWP_OK && ack == PWP_ACKNOWLEDGEMENT,
        "the acknowledgement byte", run);
  Check(pwp_await_exit(run, 60000, &code) == PWP_OK && code == PWP_EXIT_SUCCESS,
        "the bridge ended with 0", run);
  Check(pwp_exit_code(run, &code) == PWP_OK && code == PWP_EXIT_SUCCESS,
        "the exit code is there after the end", run);
  pwp_destroy(run);
  Check(FileExists(finished), "the output file is there", NULL);

  /* A cancel: the bridge deletes the output. */
  run = pwp_create();
  Check(Begin(run, bridge, cancelled, 0, NULL, 0) && SendAudio(run) &&
            pwp_send_cancel(run) == PWP_OK &&
            pwp_read_acknowledgement(run, 30000, NULL, &ack) == PWP_OK,
        "a cancel is acknowledged", run);
  Check(pwp_await_exit(run, 30000, &code) == PWP_OK && code == PWP_EXIT_FAILURE,
        "after a cancel the bridge ends with -1", run);
  pwp_destroy(run);
  Check(!FileExists(cancelled), "after a cancel the output is gone", NULL);

  /* Given up mid-run: the teardown cancels; the bridge deletes the output. */
  run = pwp_create();
  Check(Begin(run, bridge, givenUp, 0, NULL, 0) && SendAudio(run), "a run given up mid-way", run);
  Check(FileExists(givenUp), "the plug-in has made the file", NULL);
  pwp_destroy(run);
  Check(!FileExists(givenUp), "pwp_destroy cancelled it: the output is gone", NULL);

  /* Refused before anything is sent. */
  memset(tooLong, 'x', 300);
  tooLong[300] = '\0';
  run = pwp_create();
  {
    pwp_options options;
    pwp_options_init(&options);
    options.exe = bridge;
    Check(pwp_start(run, &options) == PWP_OK, "a start", run);
    Check(pwp_send_request(run, tooLong, 1, NULL, 0) == PWP_ERROR &&
              pwp_error_code(run) == ERROR_FILENAME_EXCED_RANGE,
          "a path of 300 bytes is refused with ERROR_FILENAME_EXCED_RANGE", NULL);
    Check(pwp_send_chunk(run, g_audio, 100) == PWP_ERROR &&
              pwp_error_code(run) == ERROR_INVALID_FUNCTION,
          "a chunk before the request is refused", NULL);
  }
  pwp_destroy(run);
  run = pwp_create();
  {
    pwp_options options;
    pwp_options_init(&options);
    options.exe = L"C:\\nowhere\\pipewright.exe";
    Check(pwp_start(run, &options) == PWP_ERROR && pwp_error_code(run) != 0 &&
              strstr(pwp_error_text(run), "cannot start") != NULL,
          "a bridge that is not there: the error code and its text", NULL);
  }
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
