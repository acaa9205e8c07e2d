// The C interface (parent/pwparent.h) over BridgeRun and TagBlock. No exception leaves it: a
// failed allocation is an error of the call (ERROR_NOT_ENOUGH_MEMORY).
#include "parent/pwparent.h"

// Programs built with the header reach pwp_options_init_size; the export of this name is the
// first header's function (below).
#undef pwp_options_init

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "parent/protocol.h"
#include "parent/tag_block.h"
#include "wire/wire.h"

// The functions below pass status bytes, exit codes and timeouts through unchanged, so each PWP_
// constant has to equal its counterpart inside; a value changed on one side only stops the build
// here.
static_assert(PWP_STATUS_READY == pw::kStatusReady, "wire/wire.h");
static_assert(PWP_STATUS_PLUGIN_NOT_LOADED == pw::kStatusPluginNotLoaded, "wire/wire.h");
static_assert(PWP_ACKNOWLEDGEMENT == pw::kAcknowledgement, "wire/wire.h");
static_assert(PWP_EXIT_SUCCESS == pw::parent::kExitCodeSuccess, "wire/records.h");
static_assert(PWP_EXIT_FAILURE == pw::parent::kExitCodeFailure, "wire/records.h");
static_assert(PWP_MAX_PATH_BYTES == pw::kMaxRecordPathBytes, "wire/wire.h");
static_assert(PWP_CHUNK_MAX_BYTES == pw::kChunkBufferSize, "wire/wire.h");
static_assert(PWP_WAIT_FOREVER == INFINITE, "windows.h");
// The first pwp_options ends with stop_wait_ms; later fields only follow it.
static_assert(PWP_OPTIONS_SIZE_1 == offsetof(pwp_options, stop_wait_ms) + sizeof(uint32_t),
              "the first pwp_options");
// This also proves that no padding lies between the two, so a structure of PWP_OPTIONS_SIZE_1
// bytes holds no part of environment.
static_assert(offsetof(pwp_options, environment) == PWP_OPTIONS_SIZE_1, "fields are added last");

// The error is kept beside the run because some failures, such as a NULL argument or a failed
// allocation, never reach BridgeRun and so are not in its LastError().
struct pwp_run {
  pw::parent::BridgeRun run;
  pw::parent::Error error;  // what the C side reports, the run's own or the interface's
};

// `bytes` owns what pwp_tags_data returned last; the block can take further tags without changing
// it.
struct pwp_tags {
  pw::parent::TagBlock block;
  std::string bytes;
  std::string error;
};

namespace {

using pw::parent::ReadResult;

// PWP_CANCELLED for a call that failed because the run was cancelled.
int Failed(pwp_run* run, int code) {
  run->error = run->run.LastError();
  // Both tests are needed. A read woken by pwp_cancel becomes PWP_CANCELLED, one woken by the
  // caller's own interrupt handle stays PWP_INTERRUPTED, and a cancelled run that failed for
  // another reason keeps that reason's code.
  return run->run.Cancelled() && run->error.code == ERROR_CANCELLED ? PWP_CANCELLED : code;
}

// What the C side reports for a call of the run: PWP_OK, or the failure with its error kept.
int Reported(pwp_run* run, bool ok) {
  if (!ok) return Failed(run, PWP_ERROR);
  // Success clears the error, so that pwp_error_code and pwp_error_text do not go on telling of an
  // earlier call.
  run->error = pw::parent::Error();
  return PWP_OK;
}

int Reported(pwp_run* run, ReadResult result) {
  switch (result) {
    case ReadResult::Complete:
      run->error = pw::parent::Error();
      return PWP_OK;
    case ReadResult::Closed:
      return Failed(run, PWP_CLOSED);
    case ReadResult::TimedOut:
      return Failed(run, PWP_TIMED_OUT);
    case ReadResult::Interrupted:
      return Failed(run, PWP_INTERRUPTED);
    // Refused ends here: a read out of turn is PWP_ERROR, while one refused because of a cancel is
    // turned into PWP_CANCELLED by Failed.
    default:
      return Failed(run, PWP_ERROR);
  }
}

int NoMemory(pwp_run* run) {
  run->error.code = ERROR_NOT_ENOUGH_MEMORY;
  // The 13 characters fit into the buffer that common std::string implementations keep inside the
  // object, so storing them needs no allocation while one has just failed.
  run->error.message = "out of memory";
  return PWP_ERROR;
}

// The call, with a failed allocation as its error; PWP_ERROR without a run.
template <typename Call>
int Guarded(pwp_run* run, Call call) {
  // Tested before the call, since both the call and the handler use the run. Functions that check
  // their arguments first have to test the run themselves, as Missing writes to it.
  if (run == nullptr) return PWP_ERROR;
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return NoMemory(run);
  }
}

// Nothing has been sent and the run's stage is unchanged, so the caller may repeat the call with
// the argument supplied.
int Missing(pwp_run* run, const char* what) {
  run->error.code = ERROR_INVALID_PARAMETER;
  run->error.message = std::string(what) + " is missing (NULL)";
  return PWP_ERROR;
}

// Whether the caller's options reach the whole field at `offset`.
bool Holds(const pwp_options* options, std::size_t offset, std::size_t width) {
  // A field that is only partly inside counts as absent. With a size of PWP_OPTIONS_SIZE_1,
  // environment starts just at the end and is not read; with 8-byte pointers it takes at least 8
  // bytes more.
  return offset + width <= options->size;
}
#define PWP_HOLDS(options, field) \
  Holds((options), offsetof(pwp_options, field), sizeof((options)->field))

// An environment block, "NAME=value\0...\0\0", as the caller gave it.
std::string EnvironmentBlock(const char* block) {
  // Steps from variable to variable until an empty one. For "A=1\0B=2\0\0" `end` moves by 4 and 4
  // and stops at offset 8, the closing zero; the copy takes those 8 bytes and gets that zero back
  // as the ninth. A block without the closing zero would be read past its end.
  const char* end = block;
  while (*end != '\0') end += std::strlen(end) + 1;
  std::string copy(block, end);
  copy.push_back('\0');
  if (copy.size() < 2) copy.push_back('\0');  // no variable at all: still two zeros
  return copy;
}

int TagReported(pwp_tags* tags, bool ok) {
  if (ok) {
    tags->error.clear();
    return PWP_OK;
  }
  tags->error = tags->block.Error();
  return PWP_ERROR;
}

// When even the reason cannot be stored, the text is left empty and only the return value tells of
// the failure.
int TagRefused(pwp_tags* tags, const std::string& why) {
  try {
    tags->error = why;
  } catch (const std::bad_alloc&) {
    tags->error.clear();
  }
  return PWP_ERROR;
}

}  // namespace

extern "C" {

uint32_t PWP_CALL pwp_version(void) {
  return PWP_VERSION;
}

void PWP_CALL pwp_options_init_size(pwp_options* options, uint32_t size) {
  // A structure too small for its own size field is left untouched.
  if (options == nullptr || size < sizeof options->size) return;
  const pw::parent::LaunchOptions defaults;
  // Value-initialised, so the pointers are null: pwp_start refuses the options until the caller
  // has set exe.
  pwp_options known = pwp_options();
  known.size = size;
  known.pipe_buffer_size = defaults.pipeBufferSize;
  known.stall_limit_ms = defaults.stallLimitMs;
  known.deadline_ms = defaults.deadlineMs;
  known.kill_exit_code = defaults.killExitCode;
  known.kill_wait_ms = defaults.killWaitMs;
  known.stop_wait_ms = defaults.stopWaitMs;
  // The caller's structure is `size` bytes, however large this library's is.
  std::memset(options, 0, size);
  // A shorter structure gets only the fields it has room for; in a longer one, the bytes this
  // library does not know stay zero.
  std::memcpy(options, &known, std::min<std::size_t>(size, sizeof known));
}

// Its callers have a structure of exactly PWP_OPTIONS_SIZE_1 bytes and pass no size; writing this
// library's full structure would overrun it.
void PWP_CALL pwp_options_init(pwp_options* options) {
  pwp_options_init_size(options, PWP_OPTIONS_SIZE_1);
}

pwp_run* PWP_CALL pwp_create(void) {
  return new (std::nothrow) pwp_run;
}

// May block: the teardown can wait stop_wait_ms for the bridge and then kill_wait_ms after ending
// it. Texts from pwp_error_text are gone afterwards.
void PWP_CALL pwp_destroy(pwp_run* run) {
  delete run;  // ~BridgeRun: the teardown
}

int PWP_CALL pwp_start(pwp_run* run, const pwp_options* options) {
  if (run == nullptr) return PWP_ERROR;
  if (options == nullptr) return Missing(run, "the options");
  // Comes before any other field is read: from here on everything up to stop_wait_ms is known to
  // be there, and only later fields need PWP_HOLDS. A larger size than this library's is accepted.
  if (options->size < PWP_OPTIONS_SIZE_1) {
    run->error.code = ERROR_INVALID_PARAMETER;
    run->error.message = "the options' size is " + std::to_string(options->size) +
                         " bytes, less than the " + std::to_string(PWP_OPTIONS_SIZE_1) +
                         " of the first pwp_options: pwp_options_init sets it";
    return PWP_ERROR;
  }
  if (options->exe == nullptr) return Missing(run, "the bridge's exe");
  return Guarded(run, [&] {
    pw::parent::LaunchOptions launch;
    launch.exe = options->exe;
    if (options->working_dir != nullptr) launch.workingDir = options->working_dir;
    launch.creationFlags = options->creation_flags;
    launch.pipeBufferSize = options->pipe_buffer_size;
    launch.stallLimitMs = options->stall_limit_ms;
    launch.deadlineMs = options->deadline_ms;
    launch.killExitCode = options->kill_exit_code;
    launch.killWaitMs = options->kill_wait_ms;
    launch.stopWaitMs = options->stop_wait_ms;
    // The size is tested first, as the field may lie outside the caller's structure. Without an
    // environment the default of LaunchOptions stands.
    if (PWP_HOLDS(options, environment) && options->environment != nullptr) {
      launch.environment = EnvironmentBlock(options->environment);
    }
    return Reported(run, run->run.Start(launch));
  });
}

int PWP_CALL pwp_send_request(pwp_run* run, const char* path, unsigned char tags_flag,
                              const void* tag_block, uint32_t tag_block_size) {
  if (run == nullptr) return PWP_ERROR;
  if (path == nullptr) return Missing(run, "the path");
  if (tag_block == nullptr && tag_block_size > 0) return Missing(run, "the tag block");
  return Guarded(run, [&] {
    // Built with its length, so zero bytes inside the tag block are kept; NULL with size 0 gives
    // an empty block.
    const std::string block(static_cast<const char*>(tag_block), tag_block_size);
    return Reported(run, run->run.SendRequest(path, tags_flag, block));
  });
}

int PWP_CALL pwp_send_config_request(pwp_run* run) {
  return Guarded(run, [&] { return Reported(run, run->run.SendConfigRequest()); });
}

// PWP_OK says that a byte came, not that the plug-in loaded: PWP_STATUS_PLUGIN_NOT_LOADED arrives
// with PWP_OK too, so the caller has to look at *status.
int PWP_CALL pwp_read_status(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                             unsigned char* status) {
  if (run == nullptr) return PWP_ERROR;
  if (status == nullptr) return Missing(run, "the place for the status byte");
  return Guarded(run, [&] {
    return Reported(run, run->run.ReadStatus(timeout_ms, status, static_cast<HANDLE>(interrupt)));
  });
}

// A caller that wants the status byte reads it before this: an unread one is consumed here, and
// this interface does not hand it out.
int PWP_CALL pwp_read_acknowledgement(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                                      unsigned char* acknowledgement) {
  if (run == nullptr) return PWP_ERROR;
  if (acknowledgement == nullptr) return Missing(run, "the place for the acknowledgement");
  return Guarded(run, [&] {
    return Reported(run, run->run.ReadAcknowledgement(timeout_ms, acknowledgement,
                                                      static_cast<HANDLE>(interrupt)));
  });
}

int PWP_CALL pwp_send_chunk(pwp_run* run, const void* pcm, uint32_t size) {
  if (run == nullptr) return PWP_ERROR;
  if (pcm == nullptr && size > 0) return Missing(run, "the chunk");
  return Guarded(run, [&] { return Reported(run, run->run.SendChunk(pcm, size)); });
}

int PWP_CALL pwp_send_finish(pwp_run* run) {
  return Guarded(run, [&] { return Reported(run, run->run.SendFinish()); });
}

// The protocol's cancel command, sent in turn by the thread using the run; pwp_cancel is the one
// for other threads.
int PWP_CALL pwp_send_cancel(pwp_run* run) {
  return Guarded(run, [&] { return Reported(run, run->run.SendCancel()); });
}

int PWP_CALL pwp_await_exit(pwp_run* run, uint32_t timeout_ms, uint32_t* exit_code) {
  return Guarded(run, [&] {
    std::uint32_t code = 0;
    const bool ended = run->run.AwaitExit(timeout_ms, &code);
    // Asked again because a false AwaitExit can still leave a code: a bridge ended at the timeout
    // gives the kill code along with the failure. Without a code, *exit_code is not written.
    if (exit_code != nullptr && run->run.ExitCode(&code)) *exit_code = code;
    return Reported(run, ended);
  });
}

void PWP_CALL pwp_stop(pwp_run* run) {
  Guarded(run, [&]() -> int {
    // Stop() would be refused here; returning early keeps the error of a failed pwp_start
    // readable.
    if (run->run.Process().Process() == nullptr) return PWP_OK;  // no bridge was started
    return Reported(run, run->run.Stop());
  });
}

int PWP_CALL pwp_exit_code(const pwp_run* run, uint32_t* exit_code) {
  std::uint32_t code = 0;
  if (run == nullptr || exit_code == nullptr || !run->run.ExitCode(&code)) return PWP_ERROR;
  *exit_code = code;
  return PWP_OK;
}

void* PWP_CALL pwp_process(const pwp_run* run) {
  return run == nullptr ? nullptr : run->run.Process().Process();
}

int PWP_CALL pwp_cancel(pwp_run* run) {
  if (run == nullptr) return PWP_ERROR;
  // run->error is left alone, because another thread may be inside a call that writes it.
  run->run.Cancel();
  return PWP_OK;
}

int PWP_CALL pwp_kill(pwp_run* run) {
  // Does not set the run's error either. It also cuts short a teardown that is waiting for the
  // bridge, which pwp_cancel does not.
  return run != nullptr && run->run.Process().Terminate() ? PWP_OK : PWP_ERROR;
}

uint32_t PWP_CALL pwp_flags(const pwp_run* run) {
  if (run == nullptr) return 0;
  const pw::parent::BridgeProcess& process = run->run.Process();
  // Several bits can be set together. The one for the removed output appears only once the
  // teardown has settled the run, so it is read after pwp_stop or pwp_await_exit and before
  // pwp_destroy.
  return (run->run.OutputRemoved() ? PWP_FLAG_OUTPUT_REMOVED : 0u) |
         (process.Killed() ? PWP_FLAG_KILLED : 0u) | (process.Stalled() ? PWP_FLAG_STALLED : 0u) |
         (process.DeadlinePassed() ? PWP_FLAG_DEADLINE_PASSED : 0u) |
         (run->run.Cancelled() ? PWP_FLAG_CANCELLED : 0u);
}

uint32_t PWP_CALL pwp_error_code(const pwp_run* run) {
  return run == nullptr ? ERROR_INVALID_PARAMETER : run->error.code;
}

const char* PWP_CALL pwp_error_text(const pwp_run* run) {
  // Points into the run: the next call that reports a result may change or free the text, so a
  // caller who keeps it copies it.
  return run == nullptr ? "no run (NULL)" : run->error.message.c_str();
}

pwp_tags* PWP_CALL pwp_tags_create(void) {
  return new (std::nothrow) pwp_tags;
}

void PWP_CALL pwp_tags_destroy(pwp_tags* tags) {
  delete tags;
}

int PWP_CALL pwp_tags_text(pwp_tags* tags, const char* key, const char* text) {
  if (tags == nullptr) return PWP_ERROR;
  if (key == nullptr) return TagRefused(tags, "the key is missing (NULL)");
  try {
    // Inside the try because joining the key to the message allocates.
    if (text == nullptr) return TagRefused(tags, std::string(key) + ": the text is missing (NULL)");
    return TagReported(tags, tags->block.Text(key, text));
  } catch (const std::bad_alloc&) {
    return TagRefused(tags, "out of memory");
  }
}

int PWP_CALL pwp_tags_number(pwp_tags* tags, const char* key, uint32_t value) {
  if (tags == nullptr) return PWP_ERROR;
  if (key == nullptr) return TagRefused(tags, "the key is missing (NULL)");
  try {
    return TagReported(tags, tags->block.Number(key, value));
  } catch (const std::bad_alloc&) {
    return TagRefused(tags, "out of memory");
  }
}

const void* PWP_CALL pwp_tags_data(pwp_tags* tags, uint32_t* size) {
  // Set first, so every failure leaves a size of 0 beside the null pointer.
  if (size != nullptr) *size = 0;
  if (tags == nullptr) return nullptr;
  try {
    tags->bytes = tags->block.Bytes();
  } catch (const std::bad_alloc&) {
    TagRefused(tags, "out of memory");
    return nullptr;
  }
  tags->error.clear();
  if (size != nullptr) *size = static_cast<uint32_t>(tags->bytes.size());
  // Not null even for an empty block, so null means failure alone. The pointer holds until the
  // next pwp_tags_data or pwp_tags_destroy on the same tags.
  return tags->bytes.data();
}

const char* PWP_CALL pwp_tags_error_text(const pwp_tags* tags) {
  return tags == nullptr ? "no tag block (NULL)" : tags->error.c_str();
}

}  // extern "C"
