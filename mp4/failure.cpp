/*
 * Keeps the first failure of a call and hands it over with the result; later ones leave the record
 * alone, since Fail writes only while the reason is still kNone.
 */
#include "mp4/failure.h"

namespace pw::mp4 {

bool FirstFailure::Fail(Reason reason, FourCC box, std::uint64_t offset, const char* detail) {
  if (first_.reason == Reason::kNone) {
    first_.reason = reason;
    first_.box = box;
    first_.offset = offset;
    first_.detail = detail;
  }
  return false;
}

bool FirstFailure::FailFile(Reason reason, const files::Status& status) {
  if (first_.reason == Reason::kNone) {
    Fail(reason);
    first_.error = status.error();
  }
  return false;
}

bool FirstFailure::Report(bool ok, Outcome* outcome) const {
  if (outcome == nullptr) return ok;
  *outcome = ok ? Outcome{} : first_;
  if (!ok && outcome->reason == Reason::kNone) outcome->reason = Reason::kUnnamed;
  return ok;
}

std::uint64_t OffsetOf(const Box& box) {
  if (box.origin == kNoOrigin) return kNoOffset;
  // The origin lies just past the header: 48 gives 40, or 32 with a large size.
  return box.origin - (box.largeSize ? 16 : 8);
}

}  // namespace pw::mp4
