// Why the editor's call at hand failed (editor.h: Outcome), recorded where it happens: the first
// failure since the call began is its reason; the failures it causes on the way out are not
// (a sticky first failure, kept for the calling thread). Each public call of editor.h holds a
// Recorder, which hands the reason to its caller.
#pragma once

#include <cstdint>

#include "mp4/box.h"
#include "mp4/editor.h"
#include "platform/files.h"

namespace pw::mp4 {

// Records the reason unless one is recorded already. Always false: a failure reads
// `return Fail(...)`.
bool Fail(const char* reason, FourCC box = 0, std::uint64_t offset = kNoOffset,
          const char* detail = nullptr);
// The same for a file call that failed, with the file layer's error code.
bool FailFile(const char* reason, files::FileApi& fs);
// Where a box read from the file starts in it; kNoOffset for a box the editor made.
std::uint64_t OffsetOf(const Box& box);

// Around a step whose failure the caller recovers from: Forget() puts back what was recorded
// before it.
class Attempt {
 public:
  Attempt();
  void Forget() const;

 private:
  Outcome before_;
};

class Recorder {
 public:
  explicit Recorder(Outcome* outcome);  // no reason recorded yet
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The call's result: a failure's reason goes to the caller's Outcome (one that recorded none
  // says so); a success leaves it clear. Returns ok.
  bool Done(bool ok);
  void Unchanged();  // Optimize found the file in its order already

 private:
  Outcome* outcome_;
};

}  // namespace pw::mp4
