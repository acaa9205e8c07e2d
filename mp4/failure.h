// Why the editor's call at hand failed (editor.h: Outcome), recorded where it happens: the first
// failure since the call began is its reason; the failures it causes on the way out are not. The
// record is kept by whoever runs the call (the edit session from Modify to Close, Optimize for
// itself) and handed down explicitly to every step that can fail.
#pragma once

#include <cstdint>

#include "mp4/box.h"
#include "mp4/editor.h"
#include "mp4/reason.h"
#include "platform/files.h"

namespace pw::mp4 {

class FirstFailure {
 public:
  // Records the failure unless one is recorded already. Always false: a failure reads
  // `return failure.Fail(...)`.
  bool Fail(Reason reason, FourCC box = 0, std::uint64_t offset = kNoOffset,
            const char* detail = nullptr);
  // The same for a file call that failed, with the system's error its status gives.
  bool FailFile(Reason reason, const files::Status& status);

  // What is recorded, and putting it back: around a step whose failure the caller recovers from.
  const Outcome& recorded() const { return first_; }
  void Restore(const Outcome& saved) { first_ = saved; }
  void Clear() { first_ = Outcome{}; }

  // A call's result for its caller: a failure's reason (one that recorded none says so), or a
  // clear Outcome for a success. Returns ok.
  bool Report(bool ok, Outcome* outcome) const;

 private:
  Outcome first_;
};

// Where a box read from the file starts in it; kNoOffset for a box the editor made.
std::uint64_t OffsetOf(const Box& box);

}  // namespace pw::mp4
