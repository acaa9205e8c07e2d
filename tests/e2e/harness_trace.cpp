/*
 * Turns the relay trace Wine writes for a bridge into calls a test can check. Begin notes the size
 * of the trace file, Collect reads on from there and keeps the lines of one process, and Calls and
 * MessageBoxes filter those kept lines, so they have to run in that order. Lines stay raw until
 * asked for: CalledFunction finds the name and its opening parenthesis, and ParseArguments goes on
 * from that position. Reading too early, or a message box line that cannot be parsed, fails the
 * running test.
 */
#include "tests/e2e/harness_trace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/e2e/harness_files.h"

namespace pwtest {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Decodes one C-escaped string of the relay trace starting at line[at] == '"'. Moves at past
// the closing quote and the "..." Wine appends to a string it cut.
bool DecodeQuoted(const std::string& line, size_t& at, std::string* out, bool* cut) {
  if (at >= line.size() || line[at] != '"') return false;
  ++at;
  out->clear();
  while (at < line.size()) {
    char c = line[at++];
    if (c == '"') {
      *cut = line.compare(at, 3, "...") == 0;
      if (*cut) at += 3;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (at >= line.size()) return false;
    char e = line[at++];
    switch (e) {
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'x':
        // Takes exactly two hex digits, so \x41B decodes to A followed by a plain B.
        if (at + 2 > line.size()) return false;
        out->push_back(static_cast<char>(std::strtoul(line.substr(at, 2).c_str(), nullptr, 16)));
        at += 2;
        break;
      default:
        out->push_back(e);
        break;  // \" and '\\'
    }
  }
  return false;
}

// Parses "(a,b "text",...)" starting at line[at] == '('.
bool ParseArguments(const std::string& line, size_t at, std::vector<TraceArgument>* args) {
  if (at >= line.size() || line[at] != '(') return false;
  ++at;
  args->clear();
  // An empty list "()" is accepted here, because the loop below demands at least one hex digit per
  // argument.
  if (at < line.size() && line[at] == ')') return true;
  for (;;) {
    TraceArgument arg;
    size_t digits = at;
    while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == digits) return false;
    // For 00427100 "Fatal Error" the value is 0x00427100 and the text follows after one space; an
    // argument without a quoted text keeps hasText false.
    arg.value =
        static_cast<uint32_t>(std::strtoul(line.substr(digits, at - digits).c_str(), nullptr, 16));
    if (at < line.size() && line[at] == ' ') {
      ++at;
      if (at < line.size() && line[at] == 'L') ++at;
      if (!DecodeQuoted(line, at, &arg.text, &arg.cut)) return false;
      arg.hasText = true;
    }
    args->push_back(arg);
    // Only a closing parenthesis means success. On a line that breaks off, args already holds what
    // was read so far, so callers must check the result before using it.
    if (at >= line.size()) return false;
    if (line[at] == ')') return true;
    if (line[at] != ',') return false;
    ++at;
  }
}

// The name after "Call " in a relay line ("user32.MessageBoxA"), or empty.
std::string CalledFunction(const std::string& line, size_t* open) {
  // The colon ties the match to the end of the "<pid>:<tid>:" prefix, and 6 is the length of
  // ":Call ".
  size_t call = line.find(":Call ");
  if (call == std::string::npos) return "";
  size_t start = call + 6;
  size_t paren = line.find('(', start);
  if (paren == std::string::npos) return "";
  std::string name = line.substr(start, paren - start);
  // A name has to look like dll.function; text with a space or without a dot is taken as no call,
  // and *open stays unchanged.
  if (name.find(' ') != std::string::npos || name.find('.') == std::string::npos) return "";
  if (open != nullptr) *open = paren;
  return name;
}

// A wanted name without a dot is compared with the part after the DLL, so MessageBoxA matches
// user32.MessageBoxA; one with a dot must match as a whole.
bool NameMatches(const std::string& traced, const std::string& wanted) {
  if (SameName(traced, wanted)) return true;
  size_t dot = traced.find('.');
  return wanted.find('.') == std::string::npos && SameName(traced.substr(dot + 1), wanted);
}

bool ParseMessageBoxLine(const std::string& line, MessageBoxCall* call) {
  size_t open = 0;
  if (!SameName(CalledFunction(line, &open), "user32.MessageBoxA")) return false;
  std::vector<TraceArgument> args;
  if (!ParseArguments(line, open, &args) || args.size() != 4) return false;
  call->owner = args[0].value;
  // An argument traced as a bare number, such as a null pointer, leaves this text empty.
  call->text = args[1].text;
  call->caption = args[2].text;
  call->type = args[3].value;
  return true;
}

// The lines of process `pid` in the trace file from `offset` on. Streamed in blocks, keeping
// only the bridge's lines: a bridge gone wild can leave a trace far larger than this 32-bit
// process could hold.
std::vector<std::string> ReadTrace(unsigned long long offset, uint32_t pid) {
  constexpr size_t kMaxLines = 100000;
  std::vector<std::string> lines;
  char prefix[16];
  // Process id 0x214 gives "0214:". The colon belongs to the prefix, so a longer id starting with
  // the same digits does not match.
  std::snprintf(prefix, sizeof prefix, "%04x:", static_cast<unsigned>(pid));
  const size_t prefixLength = std::strlen(prefix);
  // The file may still be open for writing as this process's stderr, so write sharing has to be
  // granted or the open would fail.
  HANDLE file = CreateFileA(TraceFilePath().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  std::string pending;
  std::vector<char> buffer(1 << 20);
  DWORD got = 0;
  bool truncated = false;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
      pending.append(buffer.data(), got);
      size_t start = 0;
      // The loop's own step moves start past each complete line, also after a continue, so
      // whatever remains behind start is the unfinished last line.
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        if (pending.compare(start, prefixLength, prefix) != 0) continue;
        // Beyond the limit the rest is still read but not stored; memory stays bounded and the
        // test fails once at the end.
        if (lines.size() == kMaxLines) {
          truncated = true;
          continue;
        }
        size_t length = end - start;
        if (length > 0 && pending[end - 1] == '\r') --length;
        lines.push_back(pending.substr(start, length));
      }
      pending.erase(0, start);  // a line still being written waits for the next block
    }
  }
  CloseHandle(file);
  if (truncated) ADD_FAILURE() << "the bridge traced more than " << kMaxLines << " calls";
  return lines;
}

}  // namespace

std::string TraceFilePath() {
  const char* value = std::getenv("PW_TRACE_FILE");
  if (value == nullptr || *value == '\0') return "";
  std::string path = value;
  // A Unix path is reached through Wine's Z: drive: /tmp/t becomes Z:\tmp\t.
  if (path[0] == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return path;
}

std::vector<TraceArgument> TracedArguments(const std::string& line) {
  std::vector<TraceArgument> args;
  size_t open = 0;
  if (CalledFunction(line, &open).empty() || !ParseArguments(line, open, &args)) return {};
  return args;
}

std::string TraceQuoted(const std::string& text) {
  std::string out = "\"";
  // As unsigned char, a byte such as 0xE9 compares as 233 and prints as \xe9 instead of being
  // sign-extended.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      // Holds the backslash, the x, two digits and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void BridgeTrace::Begin(bool traced) {
  traced_ = traced;
  // Clearing the flag and the lines lets the same object follow another bridge without mixing in
  // the calls of the previous one.
  collected_ = false;
  lines_.clear();
  if (traced_) start_ = FileSize(TraceFilePath());
}

void BridgeTrace::Collect(uint32_t pid) {
  // Only the first call after Begin reads the file; later ones change nothing, even with another
  // pid.
  if (collected_ || !traced_) return;
  collected_ = true;
  lines_ = ReadTrace(start_, pid);
}

std::vector<std::string> BridgeTrace::Calls(const std::string& function) const {
  if (!traced_) {
    ADD_FAILURE() << "the bridge was started without traceCalls";
    return {};
  }
  if (TraceFilePath().empty()) {
    ADD_FAILURE() << "no trace: PW_TRACE_FILE is not set. ctest (pw_e2e_test) sends the test's "
                     "stderr to a file and names it there; by hand: "
                     "PW_TRACE_FILE=/tmp/t wine <test>.exe 2>/tmp/t";
    return {};
  }
  // This failure does not return: the search goes on over lines that are still empty, so the
  // result is empty too.
  if (!collected_) ADD_FAILURE() << "the trace is read after the bridge ended";
  std::vector<std::string> lines;
  for (const std::string& line : lines_) {
    std::string name = CalledFunction(line, nullptr);
    if (!name.empty() && NameMatches(name, function)) lines.push_back(line);
  }
  return lines;
}

std::vector<MessageBoxCall> BridgeTrace::MessageBoxes() const {
  std::vector<MessageBoxCall> boxes;
  for (const std::string& line : Calls("user32.MessageBoxA")) {
    MessageBoxCall call;
    if (ParseMessageBoxLine(line, &call)) {
      boxes.push_back(call);
    } else {
      ADD_FAILURE() << "unreadable trace line: " << line;
    }
  }
  return boxes;
}

}  // namespace pwtest
