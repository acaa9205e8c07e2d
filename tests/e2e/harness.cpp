/*
 * Drives one bridge process per Bridge object from the parent's side and gives tests the files,
 * wire records, tone data and registry values a run needs. Start makes two pipes, passes their
 * handle values on the command line and sets a watchdog thread on the process; Send and Receive
 * then move bytes until Wait confirms the end, and Cleanup releases what is left. Message boxes
 * and other API calls are not intercepted: they are read from Wine's relay trace, which this
 * process's stderr file collects, so they can be asked for only after the bridge has ended.
 */
#include "tests/e2e/harness.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standins/quillcore/tagset_format.h"

namespace pwtest {

namespace {

// Both pipes get this quota. Send() never queues more than this for a bridge that has ended.
constexpr DWORD kPipeSize = 64 * 1024;
// Exit code given to a bridge that the watchdog, Wait or Cleanup terminates, so that it differs
// from the codes the tests expect.
constexpr uint32_t kKilledExitCode = 0xDEADDEADu;
constexpr uint32_t kPollMs = 2;
constexpr char kPluginKey[] = "Software\\ahead\\shared";
constexpr char kPluginValue[] = "AudioPlugIn";

HANDLE H(void* handle) {
  return static_cast<HANDLE>(handle);
}

// Clearing the variable makes a second call harmless: CloseInput may close a pipe end that Cleanup
// visits again later.
void CloseIfOpen(void*& handle) {
  if (handle != nullptr) {
    CloseHandle(H(handle));
    handle = nullptr;
  }
}

// Plain hex without prefix or leading zeros, as the bridge's command line carries handles: 420
// gives "1a4", or "1A4" with upper set.
std::string HexNumber(uint32_t value, bool upper) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%X" : "%x", static_cast<unsigned>(value));
  return text;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Ignores case, as Windows does for the names of environment variables and modules. The sizes are
// compared first because _strnicmp alone would accept a mere prefix.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// "NAME=value" -> "NAME"; the hidden "=C:=C:\..." entries keep their leading '='.
std::string VariableName(const std::string& entry) {
  // Searching from index 1 skips a leading '=': "=C:=C:\work" gives "=C:". An entry without any
  // '=' is returned whole, since substr takes npos as "to the end".
  size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

// Builds the bridge's environment from a copy of this process's own. Each name is dropped before
// it is set, so it occurs once, and options.env comes last, so a test can override everything
// above it, even the display and WINEDEBUG.
std::string EnvironmentBlock(const BridgeOptions& options) {
  std::vector<std::string> vars;
  if (char* strings = GetEnvironmentStringsA()) {
    for (const char* p = strings; *p != '\0'; p += std::strlen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsA(strings);
  }
  auto drop = [&vars](const std::string& name) {
    vars.erase(
        std::remove_if(vars.begin(), vars.end(),
                       [&name](const std::string& v) { return SameName(VariableName(v), name); }),
        vars.end());
  };
  // No display: MessageBoxA must return at once instead of waiting for a click.
  drop("DISPLAY");
  drop("WAYLAND_DISPLAY");
  if (options.traceCalls) {
    // The relay channel writes the "Call" lines that TracedCalls searches, and pid puts the
    // process id in front of each, by which ReadTrace tells this bridge's lines from those of
    // other processes.
    drop("WINEDEBUG");
    vars.push_back("WINEDEBUG=-all,+pid,+relay");
  }
  for (const auto& [name, value] : options.env) {
    drop(name);
    vars.push_back(name + "=" + value);
  }
  std::string block;
  for (const std::string& v : vars) {
    block += v;
    block.push_back('\0');
  }
  // A Windows environment block is a run of terminated strings closed by one more null byte.
  block.push_back('\0');
  return block;
}

// The Windows path of the file that receives this process's stderr, from PW_TRACE_FILE.
std::string TraceFilePath() {
  const char* value = std::getenv("PW_TRACE_FILE");
  if (value == nullptr || *value == '\0') return "";
  std::string path = value;
  // A Unix path is turned into its Wine form, where drive Z: is by default the Unix root: "/tmp/t"
  // becomes "Z:\tmp\t". Other values are taken as Windows paths already.
  if (path[0] == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    path = "Z:" + path;
  }
  return path;
}

// A missing file counts as size 0, so a trace file that does not exist yet is later read from its
// beginning.
unsigned long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Reads from offset to the current end. The wide sharing flags let it open a file another process
// still writes. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFrom(const std::string& path, unsigned long long offset) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  std::string bytes;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

// Deletes depth first, because RemoveDirectoryA takes only an empty directory. Failures on the way
// are not reported singly: whatever stays behind makes the last call fail, and so the result
// false.
bool RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = dir + "\\" + name;
      // A read-only attribute would make the deletion fail.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryA(dir.c_str()) != FALSE;
}

// Decodes one C-escaped string of the relay trace starting at line[at] == '"'. Moves at past
// the closing quote and the "..." Wine appends to a string it cut.
bool DecodeQuoted(const std::string& line, size_t& at, std::string* out) {
  if (at >= line.size() || line[at] != '"') return false;
  ++at;
  out->clear();
  while (at < line.size()) {
    char c = line[at++];
    if (c == '"') {
      // The trace marks a shortened string by dots after the closing quote; stepping over them
      // leaves at on the ',' or ')' that ParseArguments expects next.
      if (line.compare(at, 3, "...") == 0) at += 3;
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
        // Exactly two digits belong to the escape. Cutting them out keeps strtoul from taking in
        // following text that looks like hex: "\xe9a" is the byte E9 and then the letter a.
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

// One argument of a traced call: its raw value and, where the trace shows the string a pointer
// leads to, that string. hasText tells an empty string from no string at all.
struct TraceArgument {
  uint32_t value = 0;
  bool hasText = false;
  std::string text;
};

// Parses "(a,b "text",...)" starting at line[at] == '('.
bool ParseArguments(const std::string& line, size_t at, std::vector<TraceArgument>* args) {
  // For (00000000,0040a010 "Hi",0040a020 "Note",00000010) this yields four arguments, the middle
  // two with text. It returns false at the first character that does not fit, and args may then
  // hold the arguments read so far.
  if (at >= line.size() || line[at] != '(') return false;
  ++at;
  args->clear();
  if (at < line.size() && line[at] == ')') return true;
  for (;;) {
    TraceArgument arg;
    size_t digits = at;
    while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == digits) return false;
    arg.value =
        static_cast<uint32_t>(std::strtoul(line.substr(digits, at - digits).c_str(), nullptr, 16));
    if (at < line.size() && line[at] == ' ') {
      ++at;
      // An L before the quote marks a wide string; the quoted part is decoded in the same way.
      if (at < line.size() && line[at] == 'L') ++at;
      if (!DecodeQuoted(line, at, &arg.text)) return false;
      arg.hasText = true;
    }
    args->push_back(arg);
    if (at >= line.size()) return false;
    if (line[at] == ')') return true;
    if (line[at] != ',') return false;
    ++at;
  }
}

// The name after "Call " in a relay line ("user32.MessageBoxA"), or empty.
std::string CalledFunction(const std::string& line, size_t* open) {
  // The name starts 6 characters on, behind ":Call ", and ends at the parenthesis, whose index
  // goes to open for ParseArguments. A name with a space or without a dot is not of the form
  // module.function, and the line is passed over.
  size_t call = line.find(":Call ");
  if (call == std::string::npos) return "";
  size_t start = call + 6;
  size_t paren = line.find('(', start);
  if (paren == std::string::npos) return "";
  std::string name = line.substr(start, paren - start);
  if (name.find(' ') != std::string::npos || name.find('.') == std::string::npos) return "";
  if (open != nullptr) *open = paren;
  return name;
}

// A wanted name without a dot matches that function in whichever module: "MessageBoxA" finds
// "user32.MessageBoxA". With a dot, the module must match too.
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
  call->text = args[1].text;
  call->caption = args[2].text;
  call->type = args[3].value;
  return true;
}

}  // namespace

// ---- files ---------------------------------------------------------------------------------

std::string BinDir() {
  char path[MAX_PATH * 2] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string exe(path, length);
  size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string BridgePath() {
  // PW_BRIDGE_EXE names another bridge to test: the released one (tests/e2e/released.cmake).
  char named[MAX_PATH * 2] = {};
  // When the buffer is too small the call returns the size needed, not the length copied, so only
  // a length below the buffer's size means a complete value.
  DWORD length = GetEnvironmentVariableA("PW_BRIDGE_EXE", named, sizeof named);
  if (length > 0 && length < sizeof named) return std::string(named, length);
  return BinDir() + "\\pipewright.exe";
}

// The same tag always names the same directory, and what an earlier call left there is deleted.
// Two directories needed at the same time must have different tags.
std::string MakeTempDir(const std::string& tag) {
  char temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathA(sizeof temp, temp);
  std::string base = std::string(temp, length);
  if (base.empty() || base.back() != '\\') base += "\\";
  base += "pw-e2e";
  // The result is ignored because the base directory usually exists; if it could not be made,
  // creating dir below fails and is reported.
  CreateDirectoryA(base.c_str(), nullptr);
  std::string dir = base + "\\" + tag;
  if (GetFileAttributesA(dir.c_str()) != INVALID_FILE_ATTRIBUTES) RemoveTree(dir);
  if (!CreateDirectoryA(dir.c_str(), nullptr)) {
    ADD_FAILURE() << "cannot create " << dir << " (error " << GetLastError() << ")";
  }
  return dir;
}

std::string ReadFileBytes(const std::string& path) {
  return ReadFrom(path, 0);
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// ---- text helpers --------------------------------------------------------------------------

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which bytes above 0x7F would be where char is
  // signed, hence the unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string AnsiToUtf8(const std::string& ansi) {
  // Goes through UTF-16, asking for the size first at each step. The length -1 makes both
  // conversions include the terminating null, so the sizes are at least 1 for converted text and
  // the last byte is cut off at the end.
  int wide = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &w[0], wide);
  int narrow = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(narrow), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], narrow, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// ---- artifacts for the Linux-side checks ---------------------------------------------------

std::string ArtifactsDir(const char* variable) {
  char dir[MAX_PATH];
  DWORD n = GetEnvironmentVariableA(variable, dir, sizeof dir);
  return (n > 0 && n < sizeof dir) ? std::string(dir) : std::string();
}

std::string FreshArtifactsDir(const char* variable) {
  // Creates missing parents one by one, since CreateDirectoryA makes a single level. The search
  // starts at index 3 to pass over a drive root: for "Z:\out\run" it makes "Z:\out", then the
  // whole path. Only the manifest is deleted; other files of an earlier run stay until they are
  // overwritten.
  std::string dir = ArtifactsDir(variable);
  if (dir.empty()) return dir;
  for (size_t at = dir.find('\\', 3); at != std::string::npos; at = dir.find('\\', at + 1))
    CreateDirectoryA(dir.substr(0, at).c_str(), nullptr);
  CreateDirectoryA(dir.c_str(), nullptr);
  DeleteFileA((dir + "\\manifest.txt").c_str());
  return dir;
}

// ---- wire records --------------------------------------------------------------------------

std::string U32(uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 400 (0x190) gives the bytes 90 01 00 00.
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

std::string PathRecord(const std::string& path) {
  // The record is 261 bytes for every path: a shorter one is filled with nulls, a longer one is
  // cut and then has no terminator. The prefix tests count on this fixed length to find the fields
  // behind it.
  std::string record = path.substr(0, 261);
  record.resize(261, '\0');
  return record;
}

// The flag is at offset 261, the block's length at 262 and the block at 266, so a request is 266
// bytes plus the block. The length field is written even when the block is empty.
std::string Request(const std::string& path, uint8_t tagsFlag, const std::string& tagBlock) {
  return PathRecord(path) + std::string(1, static_cast<char>(tagsFlag)) +
         U32(static_cast<uint32_t>(tagBlock.size())) + tagBlock;
}

std::string ConfigRequest() {
  return PathRecord("Config");
}

// The command word 0, the length in bytes, then the data. The length is taken from pcm, so a
// record with a false length has to be put together by hand from U32.
std::string PcmCommand(const std::string& pcm) {
  return U32(0) + U32(static_cast<uint32_t>(pcm.size())) + pcm;
}

std::string FinishCommand() {
  return U32(1);
}

std::string CancelCommand() {
  return U32(2);
}

std::string TagBlock(const Tags& tags) {
  PwTagWriter writer;
  PwTagWriterInit(&writer);
  for (const auto& [key, text] : tags.texts) PwTagWriterText(&writer, key.c_str(), text.c_str());
  // The number 0 stands for "no number" and leaves the item out.
  if (tags.number != 0) PwTagWriterNumber(&writer, "Number", tags.number);
  std::string block;
  if (writer.failed) {
    ADD_FAILURE() << "the tag block could not be serialized";
  } else {
    // The bytes are copied out here because the writer's buffer is released just below, on success
    // and failure alike.
    block.assign(reinterpret_cast<const char*>(writer.data), writer.size);
  }
  PwTagWriterFree(&writer);
  return block;
}

// Makes 16-bit stereo at 44100 Hz, fully determined by its arguments, so a test can make the same
// data again. 0.05 seconds are 2205 frames of 4 bytes, 8820 bytes in all. Seed 100 gives 100 % 8 =
// 4, so 440 Hz left and 660 Hz right; seeds 8 apart share their pitches and differ in the noise.
std::string Tone(double seconds, uint32_t seed) {
  const uint32_t frames = static_cast<uint32_t>(seconds * 44100.0 + 0.5);
  const double pi = 3.14159265358979323846;
  const double left = 220.0 + 55.0 * (seed % 8);
  const double right = left * 1.5;
  uint32_t noise = seed * 2654435761u + 1;
  std::string pcm(static_cast<size_t>(frames) * 4, '\0');
  for (uint32_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The top byte of the generator's state, moved to -128..127. Added to a peak of 9000 it stays
    // well inside the 16-bit range.
    int jitter = static_cast<int>(noise >> 24) - 128;
    double t = static_cast<double>(i) / 44100.0;
    int16_t l = static_cast<int16_t>(9000.0 * std::sin(2 * pi * left * t) + jitter);
    int16_t r = static_cast<int16_t>(7000.0 * std::sin(2 * pi * right * t) - jitter);
    pcm[4 * i + 0] = static_cast<char>(l & 0xFF);
    pcm[4 * i + 1] = static_cast<char>((l >> 8) & 0xFF);
    pcm[4 * i + 2] = static_cast<char>(r & 0xFF);
    pcm[4 * i + 3] = static_cast<char>((r >> 8) & 0xFF);
  }
  return pcm;
}

// ---- registry ------------------------------------------------------------------------------

void SetPluginDirectory(const std::string& dir) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPluginKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    // For REG_SZ the byte count includes the terminating null, hence the 1 added to the size.
    rc = RegSetValueExA(key, kPluginValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                        static_cast<DWORD>(dir.size() + 1));
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) ADD_FAILURE() << "cannot set the plug-in directory (error " << rc << ")";
}

void DeletePluginDirectoryValue() {
  HKEY key = nullptr;
  // A missing key means there is no value to delete, so it is not reported.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPluginKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueA(key, kPluginValue);
  RegCloseKey(key);
}

void DeletePluginKey() {
  // The subkey has to go first: RegDeleteKeyA refuses a key that still has subkeys.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kPluginKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\ahead");  // only when nothing else is in it
}

std::string PreparePluginDirectory(const std::string& tag, const std::string& dllName) {
  std::string dir = MakeTempDir(tag);
  std::string source = BinDir() + "\\" + dllName;
  if (!FileExists(source)) {
    ADD_FAILURE() << source << " was not built";
    return "";
  }
  if (!CopyFileTo(source, dir + "\\aac.dll")) {
    ADD_FAILURE() << "cannot copy " << source << " to " << dir;
    return "";
  }
  // The registry is changed last, so a failed copy leaves it as it was. The value is machine-wide:
  // every bridge started from now on sees this directory until it is set again or deleted.
  SetPluginDirectory(dir);
  return dir;
}

// ---- the bridge ----------------------------------------------------------------------------

Bridge::Bridge() = default;

Bridge::~Bridge() {
  Cleanup();
}

// Serves one process per object. The pipes come first, because their handle values go into the
// command line, and the watchdog last, because it reads the process handle and the time limit.
bool Bridge::Start(const BridgeOptions& options) {
  if (process_ != nullptr) {
    ADD_FAILURE() << "Bridge::Start called twice";
    return false;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE childRead = nullptr, parentWrite = nullptr, parentRead = nullptr, childWrite = nullptr;
  if (!CreatePipe(&childRead, &parentWrite, &inherit, kPipeSize)) {
    ADD_FAILURE() << "CreatePipe failed (error " << GetLastError() << ")";
    return false;
  }
  if (!CreatePipe(&parentRead, &childWrite, &inherit, kPipeSize)) {
    ADD_FAILURE() << "CreatePipe failed (error " << GetLastError() << ")";
    CloseHandle(childRead);
    CloseHandle(parentWrite);
    return false;
  }
  // Only the bridge's two ends may be inherited; otherwise it never sees end-of-file.
  SetHandleInformation(parentWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(parentRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE probe = nullptr;
  // A second read end of the bridge's input, kept here so that PeekNamedPipe can tell how much the
  // bridge has not read yet. It is not inheritable. While it is open, the pipe still has a reader
  // after the bridge has ended, so writes do not fail by themselves; Send and the watchdog deal
  // with that.
  DuplicateHandle(GetCurrentProcess(), childRead, GetCurrentProcess(), &probe, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  toBridge_ = parentWrite;
  fromBridge_ = parentRead;
  unreadProbe_ = probe;

  // An inherited handle has the same value in the child, and Windows handle values fit in 32 bits,
  // so the number alone is enough for the bridge.
  const uint32_t readValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(childRead));
  const uint32_t writeValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(childWrite));
  std::string args = options.commandLine;
  // Without a command line of its own a run gets "<read> <write>" in lower-case hex. Otherwise the
  // test's text is used, with the real handles put in for {read} and {write}, or in upper case for
  // {READ} and {WRITE}.
  if (args.empty()) {
    args = HexNumber(readValue, false) + " " + HexNumber(writeValue, false);
  } else {
    ReplaceAll(args, "{read}", HexNumber(readValue, false));
    ReplaceAll(args, "{write}", HexNumber(writeValue, false));
    ReplaceAll(args, "{READ}", HexNumber(readValue, true));
    ReplaceAll(args, "{WRITE}", HexNumber(writeValue, true));
  }
  args += options.commandLineSuffix;
  const std::string exe = options.exe.empty() ? BridgePath() : options.exe;
  std::string commandLine = "\"" + exe + "\" " + args;
  std::string environment = EnvironmentBlock(options);

  traced_ = options.traceCalls;
  traceCollected_ = false;
  trace_.clear();
  // Taken before the process starts, so no line of this bridge is missed and the traces of earlier
  // runs are skipped.
  if (traced_) traceStart_ = FileSize(TraceFilePath());

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back('\0');
  BOOL started = CreateProcessA(
      exe.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
      options.workingDir.empty() ? nullptr : options.workingDir.c_str(), &startup, &info);
  // Saved at once, since the CloseHandle calls below may change the last error.
  DWORD error = GetLastError();
  // The bridge has its own copies now. If this process kept the write end open, reading the
  // bridge's output would never come to end-of-file.
  CloseHandle(childRead);
  CloseHandle(childWrite);
  if (!started) {
    ADD_FAILURE() << "cannot start " << exe << " (error " << error << ")";
    Cleanup();
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  timeoutMs_ = options.timeoutMs;
  killed_ = 0;
  // The thread reads process_, timeoutMs_ and stopWatchdog_, so all of them must be set before it
  // is created.
  stopWatchdog_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  watchdog_ = CreateThread(nullptr, 0, &Bridge::WatchdogMain, this, 0, nullptr);
  return true;
}

unsigned long __stdcall Bridge::WatchdogMain(void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  HANDLE waits[2] = {H(bridge->process_), H(bridge->stopWatchdog_)};
  // Ends without action when the process ends or Cleanup sets the event. Only the time limit leads
  // to a kill, and the flag is set before it, so whoever sees the process gone also sees why.
  if (WaitForMultipleObjects(2, waits, FALSE, bridge->timeoutMs_) == WAIT_TIMEOUT) {
    InterlockedExchange(&bridge->killed_, 1);
    TerminateProcess(H(bridge->process_), kKilledExitCode);
    WaitForSingleObject(H(bridge->process_), 5000);
    // With the bridge gone and the extra read end closed, a Send() stuck on a full pipe fails.
    void* probe = InterlockedExchangePointer(const_cast<void**>(&bridge->unreadProbe_), nullptr);
    // The exchange gives the handle to either this thread or Cleanup, so it is closed just once.
    if (probe != nullptr) CloseHandle(H(probe));
  }
  return 0;
}

bool Bridge::Exited() const {
  return process_ == nullptr || WaitForSingleObject(H(process_), 0) == WAIT_OBJECT_0;
}

// Blocks while a running bridge leaves the pipe full, until the bridge reads or the watchdog ends
// it. False means that not everything was sent; some pieces may have gone out before.
bool Bridge::Send(const std::string& bytes) {
  if (toBridge_ == nullptr) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - sent, kPipeSize));
    if (Exited()) {
      // Nothing drains the pipe any more: queue only what fits, never block.
      DWORD queued = 0;
      void* probe = unreadProbe_;
      // With 60000 bytes queued, a piece of 10000 would pass the quota of 65536 and wait forever,
      // so the send is given up.
      if (probe == nullptr || !PeekNamedPipe(H(probe), nullptr, 0, nullptr, &queued, nullptr) ||
          queued + piece > kPipeSize) {
        return false;
      }
    }
    DWORD moved = 0;
    if (!WriteFile(H(toBridge_), bytes.data() + sent, piece, &moved, nullptr) || moved == 0) {
      return false;
    }
    sent += moved;
  }
  return true;
}

bool Bridge::SendInPieces(const std::string& bytes, size_t pieceSize, uint32_t pauseMs) {
  // A piece size of 0 would never advance the loop.
  if (pieceSize == 0) pieceSize = 1;
  for (size_t at = 0; at < bytes.size(); at += pieceSize) {
    if (at > 0 && pauseMs > 0) Sleep(pauseMs);
    if (!Send(bytes.substr(at, pieceSize))) return false;
  }
  return true;
}

void Bridge::CloseInput() {
  CloseIfOpen(toBridge_);
}

void Bridge::CloseOutput() {
  CloseIfOpen(fromBridge_);
}

// Returns early, with fewer bytes than asked and no failure reported, at end-of-file, when the
// bridge has ended or at the time limit. The limit is looked at only while the pipe is empty, so a
// timeout of 0 still collects all that is already there.
std::string Bridge::Receive(size_t count, uint32_t timeoutMs) {
  std::string out;
  const DWORD start = GetTickCount();
  while (out.size() < count && fromBridge_ != nullptr) {
    // Whether the bridge has ended is asked before the pipe: an ended bridge's bytes are all
    // in the pipe already, so an empty pipe then means nothing more will come.
    bool ended = Exited();
    DWORD available = 0;
    if (!PeekNamedPipe(H(fromBridge_), nullptr, 0, nullptr, &available, nullptr)) break;  // EOF
    if (available > 0) {
      char buffer[4096];
      // Asking for no more than is available keeps ReadFile from blocking.
      DWORD want =
          static_cast<DWORD>(std::min<size_t>({count - out.size(), available, sizeof buffer}));
      DWORD got = 0;
      if (!ReadFile(H(fromBridge_), buffer, want, &got, nullptr) || got == 0) break;
      out.append(buffer, got);
      continue;
    }
    if (ended || GetTickCount() - start >= timeoutMs) break;
    Sleep(kPollMs);
  }
  return out;
}

std::string Bridge::ReceiveRest(uint32_t timeoutMs) {
  return Receive(static_cast<size_t>(-1), timeoutMs);
}

bool Bridge::Wait(uint32_t timeoutMs) {
  if (process_ == nullptr) return false;
  // This limit is separate from the watchdog's, which counts from Start; whichever passes first
  // kills the bridge. failureReported_ keeps the two checks here and the one in Cleanup to a
  // single failure per bridge.
  if (WaitForSingleObject(H(process_), timeoutMs) == WAIT_TIMEOUT) {
    InterlockedExchange(&killed_, 1);
    TerminateProcess(H(process_), kKilledExitCode);
    WaitForSingleObject(H(process_), 5000);
    if (!failureReported_) {
      failureReported_ = true;
      ADD_FAILURE() << "pipewright.exe did not end within " << timeoutMs << " ms; killed";
    }
  }
  if (Killed() && !failureReported_) {
    failureReported_ = true;
    ADD_FAILURE() << "pipewright.exe did not end within its deadline of " << timeoutMs_
                  << " ms; killed";
  }
  CollectTrace();
  return !Killed();
}

// A bridge that did not start also gives 0, the same as success, so the result of Start or Wait
// has to be checked first.
uint32_t Bridge::ExitCode() const {
  DWORD code = 0;
  if (process_ == nullptr || !GetExitCodeProcess(H(process_), &code)) return 0;
  return code;
}

bool Bridge::Killed() const {
  return killed_ != 0;
}

bool Bridge::WaitUntilRead(uint32_t timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    // Asked before the pipe, as in Receive: bytes still queued after the bridge has ended will
    // never be read. True means only that the bridge has taken the bytes out of the pipe, not that
    // it has acted on them.
    bool ended = Exited();
    void* probe = unreadProbe_;
    DWORD queued = 0;
    if (probe == nullptr || !PeekNamedPipe(H(probe), nullptr, 0, nullptr, &queued, nullptr)) {
      return false;
    }
    if (queued == 0) return true;
    if (ended || GetTickCount() - start >= timeoutMs) return false;
    Sleep(1);
  }
}

// Also 0 when the probe is closed, as it is after the watchdog has killed the bridge.
uint32_t Bridge::UnreadInput() const {
  void* probe = unreadProbe_;
  DWORD available = 0;
  if (probe == nullptr || !PeekNamedPipe(H(probe), nullptr, 0, nullptr, &available, nullptr)) {
    return 0;
  }
  return available;
}

std::vector<std::string> Bridge::ReadTrace() const {
  // Streamed in blocks, keeping only the bridge's lines: a bridge gone wild can leave a trace
  // far larger than this 32-bit process could hold.
  constexpr size_t kMaxLines = 100000;
  std::vector<std::string> lines;
  char prefix[16];
  // Wine starts each traced line with the process id in at least four hex digits: process 292
  // gives "0124:".
  std::snprintf(prefix, sizeof prefix, "%04x:", static_cast<unsigned>(pid_));
  const size_t prefixLength = std::strlen(prefix);
  HANDLE file = CreateFileA(TraceFilePath().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(traceStart_);
  std::string pending;
  std::vector<char> buffer(1 << 20);
  DWORD got = 0;
  bool truncated = false;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
      pending.append(buffer.data(), got);
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        if (pending.compare(start, prefixLength, prefix) != 0) continue;
        // Past the limit the lines are counted as truncated but the file is read on, and the
        // failure is reported once after the loop.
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

void Bridge::CollectTrace() {
  // Reads the trace once and only after the process has ended, since lines written later would be
  // lost to the stored copy.
  if (traceCollected_ || !traced_ || !Exited()) return;
  traceCollected_ = true;
  trace_ = ReadTrace();
}

std::vector<std::string> Bridge::TracedCalls(const std::string& function) const {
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
  // The trace is loaded on first need, even from this const method; Wait has normally done it
  // before.
  const_cast<Bridge*>(this)->CollectTrace();
  if (!traceCollected_) ADD_FAILURE() << "the trace is read after the bridge ended";
  std::vector<std::string> lines;
  for (const std::string& line : trace_) {
    std::string name = CalledFunction(line, nullptr);
    if (!name.empty() && NameMatches(name, function)) lines.push_back(line);
  }
  return lines;
}

std::vector<MessageBoxCall> Bridge::MessageBoxes() const {
  std::vector<MessageBoxCall> boxes;
  for (const std::string& line : TracedCalls("user32.MessageBoxA")) {
    MessageBoxCall call;
    if (ParseMessageBoxLine(line, &call)) {
      boxes.push_back(call);
    } else {
      ADD_FAILURE() << "unreadable trace line: " << line;
    }
  }
  return boxes;
}

// The order matters: the process is ended, then the watchdog is stopped and waited for, and only
// then are the handles it uses closed. A bridge still running here is terminated without setting
// killed_, so leaving one behind is not reported as a missed deadline.
void Bridge::Cleanup() {
  if (process_ != nullptr && !Exited()) {
    TerminateProcess(H(process_), kKilledExitCode);
    WaitForSingleObject(H(process_), 5000);
  }
  if (watchdog_ != nullptr) {
    SetEvent(H(stopWatchdog_));
    WaitForSingleObject(H(watchdog_), 10000);
  }
  if (Killed() && !failureReported_) {
    failureReported_ = true;
    ADD_FAILURE() << "pipewright.exe did not end within its deadline of " << timeoutMs_
                  << " ms; killed";
  }
  CloseIfOpen(watchdog_);
  CloseIfOpen(stopWatchdog_);
  CloseIfOpen(toBridge_);
  CloseIfOpen(fromBridge_);
  void* probe = InterlockedExchangePointer(const_cast<void**>(&unreadProbe_), nullptr);
  if (probe != nullptr) CloseHandle(H(probe));
  CloseIfOpen(process_);
}

RunResult RunOnce(const std::string& input, const BridgeOptions& options) {
  RunResult result{false, 0, "", {}};
  Bridge bridge;
  if (!bridge.Start(options)) return result;
  // The result is ignored because a bridge may rightly end before it has read everything;
  // unreadInput shows what it left.
  bridge.Send(input);
  bridge.CloseInput();
  // The output is drained before the wait, so a bridge with much to write cannot block on a full
  // pipe. The second read picks up what arrived between the first one's time limit and the end.
  result.output = bridge.ReceiveRest(options.timeoutMs);
  result.finished = bridge.Wait(options.timeoutMs);
  result.output += bridge.ReceiveRest(0);
  result.exitCode = bridge.ExitCode();
  if (options.traceCalls) result.boxes = bridge.MessageBoxes();
  result.unreadInput = bridge.UnreadInput();
  return result;
}

// Writes text as the trace shows it, with backslash and quote escaped: C:\a becomes "C:\\a" with
// its quotes. Other characters are left as they are.
std::string TraceQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> TracedWith(const Bridge& bridge, const std::string& function,
                                    const std::string& needle) {
  std::vector<std::string> found;
  // Both sides are lowered, so the needle matches in any case and anywhere in the line, the
  // function's name included.
  const std::string lowerNeedle = Lower(needle);
  for (const std::string& line : bridge.TracedCalls(function)) {
    if (Lower(line).find(lowerNeedle) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::vector<std::string> TracedNaming(const Bridge& bridge, const std::string& function,
                                      const std::string& text) {
  // The quotes are part of the needle, so the whole string must match: "a.m4a" is not found inside
  // a longer path that ends in it.
  return TracedWith(bridge, function, TraceQuoted(text));
}

}  // namespace pwtest
