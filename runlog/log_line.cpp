/*
 * Builds a log line byte by byte and puts Windows error and exception codes into words. The
 * appending methods break their input down to single characters for Put, which stops at the room
 * limit, so calls can be chained without checking for space. Error and Exception add a meaning
 * only when the constant tables hold one. Finish closes the line; Clear readies the object for
 * another.
 */
#include "runlog/log_line.h"

namespace pw::runlog {

namespace {

struct Meaning {
  std::uint32_t code;
  const char* text;
};

// The errors of loading the plug-in, of the pipes and of the output file.
constexpr Meaning kErrors[] = {
    {2, "the file was not found"},
    {3, "the path was not found"},
    {5, "access denied"},
    {32, "sharing violation: another program has the file open"},
    {33, "lock violation: another program has locked part of the file"},
    {87, "invalid parameter"},
    {109, "the pipe has been ended"},
    {112, "the disk is full"},
    {123, "the file name is not valid"},
    {126, "the module was not found, or a DLL it needs"},
    {127, "the procedure was not found"},
    {183, "the file exists already"},
    {193, "not a 32-bit Windows DLL"},
    {206, "the file name is too long"},
    {216, "the DLL is for another machine type"},
    {232, "the pipe is being closed"},
    {998, "invalid access to memory"},
    {1114, "the DLL's initialization failed"},
    {14001, "the side-by-side configuration is wrong: a runtime the DLL needs is missing"},
};

constexpr Meaning kExceptions[] = {
    {0x80000003u, "breakpoint"},
    {0xC0000005u, "access violation"},
    {0xC000001Du, "illegal instruction"},
    {0xC000008Eu, "floating-point division by zero"},
    {0xC0000094u, "integer division by zero"},
    {0xC0000096u, "privileged instruction"},
    {0xC00000FDu, "stack overflow"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun"},
    {0xE06D7363u, "a Visual C++ exception nobody caught"},
};

// Scans from the first entry on, so a table needs no order; the result points to a string literal
// and stays valid.
template <std::size_t N>
const char* Find(const Meaning (&table)[N], std::uint32_t code) {
  for (const Meaning& m : table) {
    if (m.code == code) return m.text;
  }
  return nullptr;
}

}  // namespace

const char* ErrorMeaning(std::uint32_t code) {
  return Find(kErrors, code);
}

const char* ExceptionMeaning(std::uint32_t code) {
  return Find(kExceptions, code);
}

// Once the text has been cut, nothing more is added: the line ends in "..." where the cut is.
void LogLine::Put(char c) {
  if (finished_ || cut_) return;
  // Text of exactly kRoom (2044) bytes still fits uncut; the next byte is dropped and sets cut_.
  if (size_ < kRoom) {
    text_[size_++] = c;
  } else {
    cut_ = true;
  }
}

void LogLine::PutEscaped(unsigned char c) {
  static const char kDigits[] = "0123456789ABCDEF";
  // A quote (0x22) becomes \x22. Bytes from 0x80 up pass unchanged, which needs the unsigned
  // parameter: as negative chars they would count as below 0x20.
  if (c < 0x20 || c == 0x7F || c == '"') {
    // Whole or not at all: a cut never leaves half an escape.
    if (size_ + 4 > kRoom) {
      cut_ = true;
      return;
    }
    Put('\\');
    Put('x');
    Put(kDigits[c >> 4]);
    Put(kDigits[c & 0xF]);
  } else {
    Put(static_cast<char>(c));
  }
}

LogLine& LogLine::Text(const char* text) {
  if (text == nullptr) return *this;
  for (const char* p = text; *p != '\0'; ++p) Put(*p);
  return *this;
}

LogLine& LogLine::Quoted(const char* text) {
  // Shown without quotes, so that null differs from an empty text, which gives two quotes.
  if (text == nullptr) return Text("(none)");
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return Quoted(text, length);
}

LogLine& LogLine::Quoted(const char* bytes, std::size_t length) {
  Put('"');
  for (std::size_t i = 0; i < length; ++i) PutEscaped(static_cast<unsigned char>(bytes[i]));
  Put('"');
  return *this;
}

LogLine& LogLine::Number(std::uint64_t value) {
  // The largest 64-bit value has 20 digits. They are collected lowest first and put out backwards;
  // the do-while lets 0 print as one digit.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) Put(digits[--n]);
  return *this;
}

// Hex(0x1F, 4) collects F and 1, pads with two zeros and puts them out reversed as 0x001F. A
// longer value keeps its digits; padding stops at 16, the buffer's size.
LogLine& LogLine::Hex(std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[16];
  int n = 0;
  do {
    text[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n < digits && n < 16) text[n++] = '0';
  Put('0');
  Put('x');
  while (n > 0) Put(text[--n]);
  return *this;
}

LogLine& LogLine::Seconds(std::uint64_t microseconds) {
  // 1234567 becomes 1235 ms, printed as "1.235 s".
  const std::uint64_t ms = (microseconds + 500) / 1000;
  Number(ms / 1000);
  Put('.');
  Put(static_cast<char>('0' + ms % 1000 / 100));
  Put(static_cast<char>('0' + ms % 100 / 10));
  Put(static_cast<char>('0' + ms % 10));
  return Text(" s");
}

LogLine& LogLine::Error(std::uint32_t code) {
  Text("error ").Number(code);
  if (const char* meaning = ErrorMeaning(code)) Text(" (").Text(meaning).Text(")");
  return *this;
}

LogLine& LogLine::Exception(std::uint32_t code) {
  Text("exception ").Hex(code);
  if (const char* meaning = ExceptionMeaning(code)) Text(" (").Text(meaning).Text(")");
  return *this;
}

LogLine& LogLine::ExitCode(std::uint32_t code) {
  if (code == 0xFFFFFFFFu) return Text("-1 (0xFFFFFFFF)");
  // 65535 prints in decimal, 65536 as 0x00010000.
  if (code < 0x10000) return Number(code);
  return Hex(code);  // an exception code, such as 0xC0000005
}

void LogLine::Finish() {
  if (finished_) return;
  // At most 2044 bytes are in use here, so the dots and the line break end within the 2048.
  if (cut_) {
    for (const char* p = "..."; *p != '\0'; ++p) text_[size_++] = *p;
  }
  text_[size_++] = '\n';
  finished_ = true;
}

// The old bytes stay in text_; Size() alone tells how many count, as no terminating zero is
// stored.
void LogLine::Clear() {
  size_ = 0;
  cut_ = false;
  finished_ = false;
}

}  // namespace pw::runlog
