// Who is told of something a platform call meets deep inside it (a retry on a held file, a crash):
// one function, or nobody (the default). Set and read from any thread; the crash's is read inside
// an exception filter, so it is one atomic pointer, set up at compile time (constexpr), with no
// guard of a first use. Portable.
#pragma once

#include <atomic>

namespace pw {

template <typename Report>
class Observer {
 public:
  using Function = void (*)(const Report& report);

  constexpr Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // Null: nobody is told.
  void Set(Function function) { function_.store(function); }
  Function Get() const { return function_.load(); }
  // Tells the observer, when there is one.
  void Tell(const Report& report) const {
    if (const Function function = Get()) function(report);
  }

 private:
  std::atomic<Function> function_{nullptr};
};

}  // namespace pw
