// The C interface (parent/pwparent.h) over BridgeRun and TagBlock. No exception leaves it: a
// failed allocation is an error of the call (ERROR_NOT_ENOUGH_MEMORY).
#include "parent/pwparent.h"

#include <new>
#include <string>

#include "link/wire.h"
#include "parent/protocol.h"
#include "parent/tag_block.h"

static_assert(PWP_STATUS_READY == pw::kStatusReady, "link/wire.h");
static_assert(PWP_STATUS_PLUGIN_NOT_LOADED == pw::kStatusPluginNotLoaded, "link/wire.h");
static_assert(PWP_ACKNOWLEDGEMENT == pw::kAcknowledgement, "link/wire.h");
static_assert(PWP_EXIT_SUCCESS == pw::parent::kExitCodeSuccess, "parent/records.h");
static_assert(PWP_EXIT_FAILURE == pw::parent::kExitCodeFailure, "parent/records.h");
static_assert(PWP_MAX_PATH_BYTES == pw::kMaxRecordPathBytes, "link/wire.h");
static_assert(PWP_CHUNK_MAX_BYTES == pw::kChunkBufferSize, "link/wire.h");
static_assert(PWP_WAIT_FOREVER == INFINITE, "windows.h");

struct pwp_run {
  pw::parent::BridgeRun run;
  pw::parent::Error error;  // what the C side reports, the run's own or the interface's
};

struct pwp_tags {
  pw::parent::TagBlock block;
  std::string bytes;
};

namespace {

using pw::parent::ReadResult;

int Outcome(pwp_run* run, bool ok) {
  if (ok) return PWP_OK;
  run->error = run->run.LastError();
  return PWP_ERROR;
}

int Outcome(pwp_run* run, ReadResult result) {
  if (result != ReadResult::Complete) run->error = run->run.LastError();
  switch (result) {
    case ReadResult::Complete:
      return PWP_OK;
    case ReadResult::Closed:
      return PWP_CLOSED;
    case ReadResult::TimedOut:
      return PWP_TIMED_OUT;
    case ReadResult::Interrupted:
      return PWP_INTERRUPTED;
    default:
      return PWP_ERROR;
  }
}

int NoMemory(pwp_run* run) {
  run->error.code = ERROR_NOT_ENOUGH_MEMORY;
  run->error.message = "out of memory";
  return PWP_ERROR;
}

// The call, with a failed allocation as its error; PWP_ERROR without a run.
template <typename Call>
int Guarded(pwp_run* run, Call call) {
  if (run == nullptr) return PWP_ERROR;
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return NoMemory(run);
  }
}

int Missing(pwp_run* run, const char* what) {
  run->error.code = ERROR_INVALID_PARAMETER;
  run->error.message = std::string(what) + " is missing (NULL)";
  return PWP_ERROR;
}

}  // namespace

extern "C" {

void PWP_CALL pwp_options_init(pwp_options* options) {
  if (options == nullptr) return;
  const pw::parent::LaunchOptions defaults;
  *options = pwp_options();
  options->size = sizeof *options;
  options->pipe_buffer_size = defaults.pipeBufferSize;
  options->stall_limit_ms = defaults.stallLimitMs;
  options->deadline_ms = defaults.deadlineMs;
  options->kill_exit_code = defaults.killExitCode;
  options->kill_wait_ms = defaults.killWaitMs;
  options->stop_wait_ms = defaults.stopWaitMs;
}

pwp_run* PWP_CALL pwp_create(void) {
  return new (std::nothrow) pwp_run;
}

void PWP_CALL pwp_destroy(pwp_run* run) {
  delete run;  // ~BridgeRun: the teardown
}

int PWP_CALL pwp_start(pwp_run* run, const pwp_options* options) {
  if (run == nullptr) return PWP_ERROR;
  if (options == nullptr || options->exe == nullptr) return Missing(run, "the bridge's exe");
  if (options->size != sizeof *options) {
    run->error.code = ERROR_INVALID_PARAMETER;
    run->error.message = "the options were not made with pwp_options_init";
    return PWP_ERROR;
  }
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
    return Outcome(run, run->run.Start(launch));
  });
}

int PWP_CALL pwp_send_request(pwp_run* run, const char* path, unsigned char tags_flag,
                              const void* tag_block, uint32_t tag_block_size) {
  if (run == nullptr) return PWP_ERROR;
  if (path == nullptr) return Missing(run, "the path");
  if (tag_block == nullptr && tag_block_size > 0) return Missing(run, "the tag block");
  return Guarded(run, [&] {
    const std::string block(static_cast<const char*>(tag_block), tag_block_size);
    return Outcome(run, run->run.SendRequest(path, tags_flag, block));
  });
}

int PWP_CALL pwp_send_config_request(pwp_run* run) {
  return Guarded(run, [&] { return Outcome(run, run->run.SendConfigRequest()); });
}

int PWP_CALL pwp_read_status(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                             unsigned char* status) {
  if (run == nullptr) return PWP_ERROR;
  if (status == nullptr) return Missing(run, "the place for the status byte");
  return Guarded(run, [&] {
    return Outcome(run, run->run.ReadStatus(timeout_ms, status, static_cast<HANDLE>(interrupt)));
  });
}

int PWP_CALL pwp_read_acknowledgement(pwp_run* run, uint32_t timeout_ms, void* interrupt,
                                      unsigned char* acknowledgement) {
  if (run == nullptr) return PWP_ERROR;
  if (acknowledgement == nullptr) return Missing(run, "the place for the acknowledgement");
  return Guarded(run, [&] {
    return Outcome(run, run->run.ReadAcknowledgement(timeout_ms, acknowledgement,
                                                     static_cast<HANDLE>(interrupt)));
  });
}

int PWP_CALL pwp_send_chunk(pwp_run* run, const void* pcm, uint32_t size) {
  if (run == nullptr) return PWP_ERROR;
  if (pcm == nullptr && size > 0) return Missing(run, "the chunk");
  return Guarded(run, [&] { return Outcome(run, run->run.SendChunk(pcm, size)); });
}

int PWP_CALL pwp_send_finish(pwp_run* run) {
  return Guarded(run, [&] { return Outcome(run, run->run.SendFinish()); });
}

int PWP_CALL pwp_send_cancel(pwp_run* run) {
  return Guarded(run, [&] { return Outcome(run, run->run.SendCancel()); });
}

int PWP_CALL pwp_await_exit(pwp_run* run, uint32_t timeout_ms, uint32_t* exit_code) {
  return Guarded(run, [&] {
    std::uint32_t code = 0;
    const bool ended = run->run.AwaitExit(timeout_ms, &code);
    if (exit_code != nullptr && run->run.ExitCode(&code)) *exit_code = code;
    return Outcome(run, ended);
  });
}

void PWP_CALL pwp_stop(pwp_run* run) {
  Guarded(run, [&] {
    run->run.Stop();
    return PWP_OK;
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

uint32_t PWP_CALL pwp_error_code(const pwp_run* run) {
  return run == nullptr ? ERROR_INVALID_PARAMETER : run->error.code;
}

const char* PWP_CALL pwp_error_text(const pwp_run* run) {
  return run == nullptr ? "no run (NULL)" : run->error.message.c_str();
}

pwp_tags* PWP_CALL pwp_tags_create(void) {
  return new (std::nothrow) pwp_tags;
}

void PWP_CALL pwp_tags_destroy(pwp_tags* tags) {
  delete tags;
}

int PWP_CALL pwp_tags_text(pwp_tags* tags, const char* key, const char* text) {
  if (tags == nullptr || key == nullptr || text == nullptr) return PWP_ERROR;
  try {
    return tags->block.Text(key, text) ? PWP_OK : PWP_ERROR;
  } catch (const std::bad_alloc&) {
    return PWP_ERROR;
  }
}

int PWP_CALL pwp_tags_number(pwp_tags* tags, const char* key, uint32_t value) {
  if (tags == nullptr || key == nullptr) return PWP_ERROR;
  try {
    return tags->block.Number(key, value) ? PWP_OK : PWP_ERROR;
  } catch (const std::bad_alloc&) {
    return PWP_ERROR;
  }
}

const void* PWP_CALL pwp_tags_data(pwp_tags* tags, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (tags == nullptr) return nullptr;
  try {
    tags->bytes = tags->block.Bytes();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint32_t>(tags->bytes.size());
  return tags->bytes.data();
}

const char* PWP_CALL pwp_tags_error_text(const pwp_tags* tags) {
  return tags == nullptr ? "no tag block (NULL)" : tags->block.Error().c_str();
}

}  // extern "C"
