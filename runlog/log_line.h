// One line of the run log, built in a fixed buffer of its own: no heap and no formatting of the C
// runtime, so that a line can be made anywhere, in an exception filter too. Text that does not
// fit is cut short and ends in "..."; a finished line ends in exactly one line break. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pw::runlog {

class LogLine {
 public:
  static constexpr std::size_t kCapacity = 2048;  // the line break included

  // The log's own words, as they are.
  LogLine& Text(const char* text);
  // Text from outside (a path, the command line) in double quotes, its bytes as they are but for
  // those that would break the line or the quotes: control bytes, 0x7F and '"' become \xNN.
  LogLine& Quoted(const char* text);
  LogLine& Quoted(const char* bytes, std::size_t length);
  LogLine& Number(std::uint64_t value);  // decimal
  // "0x" and upper-case digits, at least `digits` of them.
  LogLine& Hex(std::uint64_t value, int digits = 8);
  // Seconds with three decimals, rounded to the millisecond: "1.234 s".
  LogLine& Seconds(std::uint64_t microseconds);
  // "error 32 (...)": a Win32 error code, with what it means for the codes the bridge meets.
  LogLine& Error(std::uint32_t code);
  // "exception 0xC0000005 (access violation)".
  LogLine& Exception(std::uint32_t code);
  // An exit code as a parent reads it: "0", "3", "-1 (0xFFFFFFFF)", "0xC0000005".
  LogLine& ExitCode(std::uint32_t code);

  // Adds the line break (and "..." before it when the text was cut short); the line can then
  // only be read. Data() and Size() give the bytes, the line break included once finished.
  void Finish();
  const char* Data() const { return text_; }
  std::size_t Size() const { return size_; }
  void Clear();

 private:
  static constexpr std::size_t kRoom = kCapacity - 4;  // kept for "..." and the line break
  void Put(char c);
  void PutEscaped(unsigned char c);

  // Every member initialized, so that a LogLine of static storage is set up at compile time
  // (the crash's line: runlog/run_log.cpp), never by code that runs at the first use.
  char text_[kCapacity] = {};
  std::size_t size_ = 0;
  bool cut_ = false;
  bool finished_ = false;
};

// What a Win32 error code or an exception code means, for the ones the bridge meets; null for
// any other.
const char* ErrorMeaning(std::uint32_t code);
const char* ExceptionMeaning(std::uint32_t code);

}  // namespace pw::runlog
