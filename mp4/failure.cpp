#include "mp4/failure.h"

namespace pw::mp4 {

namespace {
thread_local Outcome t_failure;
}  // namespace

bool Fail(const char* reason, FourCC box, std::uint64_t offset, const char* detail) {
  if (t_failure.reason == nullptr) {
    t_failure.reason = reason;
    t_failure.box = box;
    t_failure.offset = offset;
    t_failure.detail = detail;
  }
  return false;
}

bool FailFile(const char* reason, files::FileApi& fs) {
  if (t_failure.reason == nullptr) {
    Fail(reason);
    t_failure.error = fs.LastError();
  }
  return false;
}

std::uint64_t OffsetOf(const Box& box) {
  if (box.origin == kNoOrigin) return kNoOffset;
  return box.origin - (box.largeSize ? 16 : 8);
}

Attempt::Attempt() : before_(t_failure) {}

void Attempt::Forget() const {
  t_failure = before_;
}

Recorder::Recorder(Outcome* outcome) : outcome_(outcome) {
  t_failure = Outcome{};
  if (outcome_ != nullptr) *outcome_ = Outcome{};
}

Recorder::~Recorder() {
  t_failure = Outcome{};
}

bool Recorder::Done(bool ok) {
  if (outcome_ != nullptr && !ok) {
    *outcome_ = t_failure;
    if (outcome_->reason == nullptr) outcome_->reason = kUnnamedFailure;
  }
  return ok;
}

void Recorder::Unchanged() {
  if (outcome_ != nullptr) outcome_->unchanged = true;
}

}  // namespace pw::mp4
