// pwdrive.exe: the reference parent of pipewright.exe. It plays the part of the output plug-in
// that normally starts the bridge: two pipes, the request, the audio in chunks, finish or
// cancel, and a plain report of every answer, with no wait left unbounded.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "standins/quillcore/tagset_format.h"
#include "tools/audio_input.h"
#include "tools/bridge_process.h"
#include "tools/wav_header.h"

namespace pwdrive {
namespace {

// The records of the link, as the parent writes them. Numbers are u32 little-endian.
constexpr std::uint32_t kPathRecordSize = 261;
constexpr std::uint32_t kMaxPathBytes = 260;
constexpr std::uint32_t kPcmChunk = 0;
constexpr std::uint32_t kFinish = 1;
constexpr std::uint32_t kCancel = 2;
constexpr unsigned char kStatusReady = 0;
constexpr unsigned char kStatusNotLoaded = 1;

// pwdrive's own exit codes.
constexpr int kExitDone = 0;       // the bridge finished and ended with 0
constexpr int kExitFailed = 1;     // the bridge failed, ended early or did not answer
constexpr int kExitRefused = 2;    // nothing was started: bad options, input or output path
constexpr int kExitCancelled = 3;  // the user pressed Ctrl+C and the run was cancelled

struct TagOption {
  const wchar_t* option;
  const char* key;
  bool number;
};
const TagOption kTagOptions[] = {
    {L"--title", "Title", false},
    {L"--artist", "Artist", false},
    {L"--album", "Album", false},
    {L"--year", "Year", false},
    {L"--genre", "Category", false},
    {L"--track", "Number", true},
    {L"--album-artist", "AlbumArtist", false},
    {L"--url", "URL", false},
    {L"--copyright", "Copyright", false},
    {L"--encoded-by", "EncodedBy", false},
    {L"--comment", "Comment", false},
};
constexpr std::size_t kTagCount = sizeof kTagOptions / sizeof kTagOptions[0];

const char kUsage[] =
    "Usage: pwdrive.exe [options] INPUT OUTPUT\n"
    "       pwdrive.exe --config [--bridge PATH] [--timeout SECONDS]\n"
    "\n"
    "Drives pipewright.exe as its parent does: starts it with two pipes, sends the output path\n"
    "and the tags, streams the audio of INPUT in chunks of at most 256,000 bytes, finishes, and\n"
    "reports the bridge's answers. Progress goes to standard error.\n"
    "\n"
    "  INPUT    a WAV file holding PCM, 16-bit, stereo, 44,100 Hz (or raw PCM with --raw);\n"
    "           \"-\" reads standard input\n"
    "  OUTPUT   the file to encode to, normally .m4a; sent as a full path of at most 260 bytes\n"
    "\n"
    "Tags (sent in the ANSI code page):\n"
    "  --title TEXT  --artist TEXT  --album TEXT  --year TEXT  --genre TEXT  --track NUMBER\n"
    "  --album-artist TEXT  --url TEXT  --copyright TEXT  --encoded-by TEXT  --comment TEXT\n"
    "  --no-tags          send the tags flag 0: no tags are written (the block is still sent)\n"
    "\n"
    "Other options:\n"
    "  --raw              INPUT is headerless PCM, 16-bit little-endian, stereo, 44,100 Hz\n"
    "  --config           ask for configuration mode (the plug-in's settings); no audio\n"
    "  --bridge PATH      the bridge to start (default: pipewright.exe beside pwdrive.exe)\n"
    "  --timeout SECONDS  the longest wait for each answer, for the bridge to end, and for a\n"
    "                     write the bridge does not take (default 30); after the finish the\n"
    "                     bridge rewrites the file, and the wait for its end grows by a\n"
    "                     second for every 10 MB of audio\n"
    "  --help             this text\n"
    "  --version          the release this pwdrive.exe belongs to\n"
    "\n"
    "Ctrl+C while the audio is sent cancels the run: the bridge deletes the output file.\n"
    "Exit code: 0 when the bridge finished and ended with 0; 1 when it failed, ended early or\n"
    "did not answer; 2 when nothing was started (bad options, input or output path); 3 after a\n"
    "cancel.\n";

HANDLE g_cancel = nullptr;    // set by Ctrl+C
HANDLE g_finished = nullptr;  // set when the run has been reported

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  SetEvent(g_cancel);
  // A closing console ends the process as soon as this returns: give the cancel the few
  // seconds the system allows.
  if (event == CTRL_CLOSE_EVENT) WaitForSingleObject(g_finished, 4500);
  return TRUE;
}

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

void Complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("pwdrive: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

std::string Narrow(const std::wstring& text, UINT codePage, bool* lossy) {
  if (text.empty()) {
    if (lossy) *lossy = false;
    return std::string();
  }
  BOOL usedDefault = FALSE;
  // The UTF-8 code page takes no default character; nothing is lost there anyway.
  bool strict = codePage != CP_UTF8 && lossy != nullptr;
  DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr,
                              0, nullptr, strict ? &usedDefault : nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, strict ? &usedDefault : nullptr);
  }
  if (lossy) *lossy = usedDefault != FALSE;
  return out;
}

// For messages: the console shows the user's own text best in UTF-8 under Wine and in the
// OEM code page on Windows; the ANSI form is what the bridge gets and what we show.
std::string Shown(const std::wstring& text) {
  return Narrow(text, CP_ACP, nullptr);
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string U32(std::uint32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  return bytes;
}

void Put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string Seconds(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(bytes) / kBytesPerSecond);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Options

struct Options {
  bool help = false;
  bool version = false;
  bool raw = false;
  bool noTags = false;
  bool config = false;
  std::wstring input;
  std::wstring output;
  std::wstring bridge;
  DWORD timeoutMs = 30000;
  bool haveTag[kTagCount] = {};
  std::wstring tagValue[kTagCount];
};

bool ParseNumber(const std::wstring& text, std::uint64_t limit, std::uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - L'0');
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

bool ParseTimeout(const std::wstring& text, DWORD* ms) {
  wchar_t* end = nullptr;
  double seconds = std::wcstod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != L'\0' || !(seconds > 0) || seconds > 86400) {
    return false;
  }
  *ms = static_cast<DWORD>(seconds * 1000 + 0.5);
  if (*ms == 0) *ms = 1;
  return true;
}

// False with *error set on a mistake in the command line.
bool ParseOptions(int argc, wchar_t** argv, Options* o, std::string* error) {
  std::vector<std::wstring> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (optionsEnded || arg == L"-" || arg.size() < 2 || arg.compare(0, 2, L"--") != 0) {
      if (!optionsEnded && arg.size() > 1 && arg[0] == L'-' && arg != L"-") {
        *error = "unknown option " + Shown(arg);
        return false;
      }
      positional.push_back(arg);
      continue;
    }
    if (arg == L"--") {
      optionsEnded = true;
      continue;
    }
    std::wstring name = arg, value;
    bool inlineValue = false;
    std::size_t equals = arg.find(L'=');
    if (equals != std::wstring::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= argc) {
        *error = Shown(name) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto noValue = [&]() {
      if (inlineValue) *error = Shown(name) + " takes no value";
      return !inlineValue;
    };
    if (name == L"--help") {
      if (!noValue()) return false;
      o->help = true;
    } else if (name == L"--version") {
      if (!noValue()) return false;
      o->version = true;
    } else if (name == L"--raw") {
      if (!noValue()) return false;
      o->raw = true;
    } else if (name == L"--no-tags") {
      if (!noValue()) return false;
      o->noTags = true;
    } else if (name == L"--config") {
      if (!noValue()) return false;
      o->config = true;
    } else if (name == L"--bridge") {
      if (!takeValue()) return false;
      o->bridge = value;
    } else if (name == L"--timeout") {
      if (!takeValue()) return false;
      if (!ParseTimeout(value, &o->timeoutMs)) {
        *error = "--timeout needs a number of seconds above 0 (at most 86400)";
        return false;
      }
    } else {
      std::size_t t = 0;
      while (t < kTagCount && name != kTagOptions[t].option) ++t;
      if (t == kTagCount) {
        *error = "unknown option " + Shown(name);
        return false;
      }
      if (!takeValue()) return false;
      std::uint64_t number = 0;
      if (kTagOptions[t].number && !ParseNumber(value, 0xFFFFFFFFu, &number)) {
        *error = Shown(name) + " needs a whole number from 0 to 4294967295";
        return false;
      }
      o->haveTag[t] = true;  // given twice: the last one counts
      o->tagValue[t] = value;
    }
  }
  if (o->help || o->version) return true;
  if (o->config) {
    bool anyTag = false;
    for (bool have : o->haveTag) anyTag = anyTag || have;
    if (!positional.empty() || anyTag || o->raw || o->noTags) {
      *error = "--config sends no audio: it takes no INPUT, OUTPUT, tags, --raw or --no-tags";
      return false;
    }
    return true;
  }
  if (positional.size() != 2) {
    *error = positional.size() < 2 ? "INPUT and OUTPUT are needed"
                                   : "too many arguments: only INPUT and OUTPUT are taken";
    return false;
  }
  o->input = positional[0];
  o->output = positional[1];
  return true;
}

// ---------------------------------------------------------------------------------------------
// The request

struct Request {
  std::string pathRecord;  // 261 bytes
  std::string shownPath;
  unsigned char tagsFlag = 1;
  std::string tagBlock;
  std::string tagSummary;
};

std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return full;
}

bool BuildPathRecord(const Options& o, Request* request, std::string* error) {
  std::string path;
  if (o.config) {
    path = "Config";
  } else {
    // The bridge works in the plug-in's directory: a relative path would land there.
    std::wstring full = FullPath(o.output);
    bool lossy = false;
    path = Narrow(full, CP_ACP, &lossy);
    if (lossy) {
      *error = "the output path " + Shown(full) + " has characters that the ANSI code page " +
               std::to_string(GetACP()) + " cannot hold; the bridge takes ANSI paths only";
      return false;
    }
    if (path.size() > kMaxPathBytes) {
      *error = "the output path is " + std::to_string(path.size()) +
               " bytes long in the ANSI code page; the bridge takes at most 260 (it is not cut "
               "short): " +
               path;
      return false;
    }
  }
  request->shownPath = path;
  request->pathRecord.assign(kPathRecordSize, '\0');
  request->pathRecord.replace(0, path.size(), path);
  return true;
}

bool BuildTagBlock(const Options& o, Request* request, std::string* error) {
  request->tagsFlag = o.noTags ? 0 : 1;
  PwTagWriter writer;
  PwTagWriterInit(&writer);
  std::string names;
  std::size_t count = 0;
  for (std::size_t t = 0; t < kTagCount; ++t) {
    if (!o.haveTag[t]) continue;
    const TagOption& tag = kTagOptions[t];
    if (tag.number) {
      std::uint64_t number = 0;
      ParseNumber(o.tagValue[t], 0xFFFFFFFFu, &number);
      PwTagWriterNumber(&writer, tag.key, static_cast<std::uint32_t>(number));
    } else {
      bool lossy = false;
      std::string text = Narrow(o.tagValue[t], CP_ACP, &lossy);
      if (lossy) {
        *error = Shown(tag.option) + " has characters that the ANSI code page " +
                 std::to_string(GetACP()) + " cannot hold";
        PwTagWriterFree(&writer);
        return false;
      }
      PwTagWriterText(&writer, tag.key, text.c_str());
    }
    names += (count++ ? ", " : "") + std::string(tag.key);
  }
  if (writer.failed) {
    *error = "the tags cannot be serialized";
    PwTagWriterFree(&writer);
    return false;
  }
  // No tag at all: an empty block (length 0), which any tag-set library takes as an empty set.
  if (count > 0) request->tagBlock.assign(reinterpret_cast<const char*>(writer.data), writer.size);
  PwTagWriterFree(&writer);
  request->tagSummary = count ? std::to_string(count) + " (" + names + ")" : "none";
  return true;
}

// ---------------------------------------------------------------------------------------------
// Progress on standard error

class Progress {
 public:
  Progress(bool lengthKnown, std::uint64_t total) : known_(lengthKnown), total_(total) {
    DWORD mode = 0;
    console_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  }
  void Update(std::uint64_t sent, bool last) {
    ULONGLONG now = GetTickCount64();
    // In a console the line is redrawn; into a file or pipe a line goes at most once a second.
    ULONGLONG every = console_ ? 100 : 1000;
    if (printed_ && (last ? sent == lastSent_ : now - lastAt_ < every)) return;
    lastAt_ = now;
    lastSent_ = sent;
    printed_ = true;
    std::string line = "sent " + WithThousands(sent) + " bytes (" + Seconds(sent) + ")";
    if (known_) {
      unsigned percent = total_ ? static_cast<unsigned>(sent * 100 / total_) : 100;
      line += " of " + WithThousands(total_) + " (" + Seconds(total_) + "), " +
              std::to_string(percent) + "%";
    }
    if (console_) {
      std::fprintf(stderr, "\r%s   ", line.c_str());
      if (last) std::fputc('\n', stderr);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
  }
  void Interrupt() {
    if (console_ && printed_) std::fputc('\n', stderr);
  }

 private:
  bool known_;
  std::uint64_t total_;
  bool console_ = false;
  bool printed_ = false;
  ULONGLONG lastAt_ = 0;
  std::uint64_t lastSent_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The run

std::string ExitCodeWords(DWORD code) {
  std::string text = std::to_string(static_cast<std::int32_t>(code)) + " (" + Hex32(code) + ")";
  if (code == 0xC0000135) {
    text +=
        ": the system did not start it, a DLL it imports is missing (quillcore.dll belongs "
        "beside it)";
  } else if (code == 0xC0000005) {
    text += ": it crashed (access violation)";
  } else if (code == 0xC000013A) {
    text += ": it was ended by Ctrl+C";
  }
  return text;
}

class Run {
 public:
  Run(const Options& o, BridgeProcess& bridge) : o_(o), bridge_(bridge) {}

  // Reports why the bridge stopped taking bytes, then how it ended.
  int LostBridge(const std::string& when) {
    if (bridge_.Stalled()) {
      Complain("the bridge stopped reading %s; nothing moved for %s, so pwdrive ended it",
               when.c_str(), TimeoutText().c_str());
      return kExitFailed;
    }
    Complain("the bridge closed its end of the pipe %s", when.c_str());
    return ReportEnd(kExitFailed);
  }

  // Waits (bounded) for the bridge to end and reports its exit code.
  int ReportEnd(int result, const char* waitingFor = "ended", DWORD waitMs = 0) {
    bridge_.CloseInput();
    if (waitMs == 0) waitMs = o_.timeoutMs;
    if (!bridge_.WaitForExit(waitMs)) {
      Complain("the bridge has not %s within %s; pwdrive ends it", waitingFor,
               TimeText(waitMs).c_str());
      bridge_.Kill();
      return kExitFailed;
    }
    DWORD code = bridge_.ExitCode();
    Say("bridge exit code: %s\n", ExitCodeWords(code).c_str());
    if (result == kExitDone && code != 0) result = kExitFailed;
    return result;
  }

  std::string TimeoutText() const { return TimeText(o_.timeoutMs); }
  static std::string TimeText(DWORD ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
  }

  // The status byte, bounded. False when the run cannot go on (the result is in *result).
  bool AwaitStatus(unsigned char* status, int* result) {
    switch (bridge_.ReadByte(o_.timeoutMs, status)) {
      case BridgeProcess::Read::Byte:
        return true;
      case BridgeProcess::Read::Closed:
        Complain("the bridge ended without sending the status byte");
        *result = ReportEnd(kExitFailed);
        return false;
      case BridgeProcess::Read::TimedOut:
      default:
        Complain("no status byte from the bridge within %s; pwdrive ends it",
                 TimeoutText().c_str());
        bridge_.Kill();
        *result = kExitFailed;
        return false;
    }
  }

  void SayStatus(unsigned char status) {
    if (status == kStatusReady) {
      Say("status byte: 0 (ready: the plug-in is loaded and the encoder is set up)\n");
    } else if (status == kStatusNotLoaded) {
      Say("status byte: 1 (the plug-in did not load: aac.dll is looked for in the directory "
          "named by HKLM\\Software\\ahead\\shared, value AudioPlugIn)\n");
    } else {
      Say("status byte: %u (not a value the bridge sends: 0 ready, 1 not loaded)\n", status);
    }
  }

  int Configure() {
    if (!bridge_.Write(request_.pathRecord.data(), kPathRecordSize)) {
      return LostBridge("before it took the request");
    }
    unsigned char status = 0;
    int result = kExitFailed;
    if (!AwaitStatus(&status, &result)) return result;
    SayStatus(status);
    if (status == kStatusReady) Say("the plug-in's settings are open; waiting for the bridge\n");
    return ReportEnd(status == kStatusReady ? kExitDone : kExitFailed);
  }

  int Encode(AudioInput& input, bool lengthKnown, std::uint64_t length) {
    std::string head = request_.pathRecord;
    head += static_cast<char>(request_.tagsFlag);
    head += U32(static_cast<std::uint32_t>(request_.tagBlock.size()));
    head += request_.tagBlock;
    if (!bridge_.Write(head.data(), static_cast<std::uint32_t>(head.size()))) {
      return LostBridge("before it took the request");
    }
    unsigned char status = 0;
    int result = kExitFailed;
    if (!AwaitStatus(&status, &result)) return result;
    SayStatus(status);
    if (status != kStatusReady) return ReportEnd(kExitFailed);

    if (!input.StartReading(lengthKnown, length)) {
      Complain("cannot start reading the input");
      return Cancel(0, nullptr);
    }
    Progress progress(lengthKnown, length);
    std::uint64_t sent = 0;
    std::uint32_t chunks = 0;
    HANDLE interrupts[2] = {g_cancel, bridge_.Process()};
    for (;;) {
      unsigned char* buffer = nullptr;
      std::uint32_t size = 0;
      DWORD which = 0;
      AudioInput::Next next = input.Wait(interrupts, 2, &which, &buffer, &size);
      if (next == AudioInput::Next::End) break;
      if (next == AudioInput::Next::Failed) {
        progress.Interrupt();
        Complain("reading the input failed after %s bytes: %s; cancelling",
                 WithThousands(sent).c_str(), input.ReadError().c_str());
        return Cancel(sent, nullptr);
      }
      if (next == AudioInput::Next::Interrupted) {
        progress.Interrupt();
        if (which == 0) return Cancel(sent, "Ctrl+C");
        return LostBridge("after " + WithThousands(sent) + " bytes of audio");
      }
      Put32(buffer, kPcmChunk);
      Put32(buffer + 4, size);
      if (!bridge_.Write(buffer, kChunkHeader + size)) {
        progress.Interrupt();
        return LostBridge("after " + WithThousands(sent) + " bytes of audio");
      }
      input.Done();
      sent += size;
      ++chunks;
      progress.Update(sent, false);
    }
    progress.Update(sent, true);
    if (input.Shortfall() > 0) {
      Complain("warning: the input ended %s bytes before the length its header announced",
               WithThousands(input.Shortfall()).c_str());
    }
    Say("audio sent: %s bytes (%s) in %u chunks\n", WithThousands(sent).c_str(),
        Seconds(sent).c_str(), chunks);
    return Finish(sent);
  }

  int Finish(std::uint64_t sent) {
    std::string command = U32(kFinish);
    if (!bridge_.Write(command.data(), 4)) return LostBridge("before the finish command");
    if (!AwaitAck("finish")) return kExitFailed;
    // The bridge still writes the extra tags and rewrites the file after the acknowledgement:
    // the rewrite copies the whole file, so the wait grows with it (10 MB a second).
    Say("waiting for the bridge to end: the file is final only then\n");
    std::uint64_t budget = o_.timeoutMs + sent / 10000;
    int result = ReportEnd(kExitDone, "ended after its acknowledgement byte",
                           static_cast<DWORD>(budget < 86400000 ? budget : 86400000));
    if (result != kExitDone) return result;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(request_.shownPath.c_str(), GetFileExInfoStandard, &data)) {
      Complain("the bridge ended with 0 but there is no file at %s", request_.shownPath.c_str());
      return kExitFailed;
    }
    std::uint64_t size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    Say("output file is final: %s (%s bytes)\n", request_.shownPath.c_str(),
        WithThousands(size).c_str());
    return kExitDone;
  }

  // Sends cancel; reason null when an error rather than the user asked for it.
  int Cancel(std::uint64_t sent, const char* reason) {
    if (reason) {
      Complain("%s: cancelling after %s bytes (%s) of audio", reason, WithThousands(sent).c_str(),
               Seconds(sent).c_str());
    }
    std::string command = U32(kCancel);
    if (!bridge_.Write(command.data(), 4)) return LostBridge("before the cancel command");
    if (!AwaitAck("cancel")) return kExitFailed;
    int result = ReportEnd(kExitCancelled);
    if (result != kExitCancelled) return result;
    if (GetFileAttributesA(request_.shownPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
      Say("cancelled: the output file %s was deleted by the bridge\n", request_.shownPath.c_str());
    } else {
      Say("cancelled, but the output file %s is still there\n", request_.shownPath.c_str());
    }
    return reason ? kExitCancelled : kExitFailed;
  }

  bool AwaitAck(const char* after) {
    unsigned char ack = 0;
    switch (bridge_.ReadByte(o_.timeoutMs, &ack)) {
      case BridgeProcess::Read::Byte:
        if (ack == 1) {
          Say("acknowledgement byte: 1 (the encoder has ended)\n");
        } else {
          Say("acknowledgement byte: %u (the bridge sends 1)\n", ack);
        }
        return true;
      case BridgeProcess::Read::Closed:
        Complain("the bridge ended without acknowledging the %s", after);
        ReportEnd(kExitFailed);
        return false;
      case BridgeProcess::Read::TimedOut:
      default:
        Complain("no acknowledgement of the %s within %s; pwdrive ends the bridge", after,
                 TimeoutText().c_str());
        bridge_.Kill();
        return false;
    }
  }

  Request request_;

 private:
  const Options& o_;
  BridgeProcess& bridge_;
};

std::wstring DefaultBridge() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    if (n == 0) return L"pipewright.exe";
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::size_t slash = self.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) +
         L"pipewright.exe";
}

int Main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    Complain("cannot read the command line");
    return kExitRefused;
  }
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, &o, &error)) {
    Complain("%s (see --help)", error.c_str());
    return kExitRefused;
  }
  if (o.help) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (o.version) {
    Say("pwdrive %s\n", PW_VERSION);
    return kExitDone;
  }

  g_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(nullptr, FALSE);  // a process group of its own gets Ctrl+C as well
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  // Everything that can be refused is refused before the bridge starts.
  std::wstring bridgePath = FullPath(o.bridge.empty() ? DefaultBridge() : o.bridge);
  DWORD attributes = GetFileAttributesW(bridgePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Complain("the bridge was not found at %s%s", Shown(bridgePath).c_str(),
             o.bridge.empty() ? " (name it with --bridge PATH)" : "");
    return kExitRefused;
  }

  BridgeProcess bridge;
  bridge.SetStallLimit(o.timeoutMs);
  Run run(o, bridge);
  if (!BuildPathRecord(o, &run.request_, &error) ||
      (!o.config && !BuildTagBlock(o, &run.request_, &error))) {
    Complain("%s", error.c_str());
    return kExitRefused;
  }

  AudioInput input;
  bool lengthKnown = false;
  std::uint64_t length = 0;
  if (!o.config) {
    std::string inputName = o.input == L"-" ? "standard input" : Shown(o.input);
    if (!input.Open(o.input, &error)) {
      Complain("%s %s", inputName.c_str(), error.c_str());
      return kExitRefused;
    }
    if (o.raw) {
      lengthKnown = input.IsFile();
      length = input.Size();
    } else {
      WavAudio wav;
      if (!ReadWavHeader(input, input.IsFile() ? input.Size() : 0, &wav, &error)) {
        if (!input.ReadError().empty()) {
          Complain("%s cannot be read: %s", inputName.c_str(), input.ReadError().c_str());
        } else {
          Complain(
              "%s is %s; needed: a WAV file with %s (or headerless PCM of that format with "
              "--raw)",
              inputName.c_str(), error.c_str(), kNeededFormat);
        }
        return kExitRefused;
      }
      for (const std::string& warning : wav.warnings) {
        Complain("warning: %s: %s", inputName.c_str(), warning.c_str());
      }
      lengthKnown = wav.lengthKnown;
      length = wav.length;
    }
  }

  if (!bridge.Start(bridgePath, &error)) {
    Complain("%s", error.c_str());
    return kExitFailed;
  }
  Say("bridge started: %s (process %lu)\n", bridge.CommandLineText().c_str(),
      static_cast<unsigned long>(bridge.ProcessId()));
  if (o.config) {
    Say("request: \"Config\" (configuration mode)\n");
    return run.Configure();
  }
  Say("request: output %s, tags flag %u, tag block %u bytes, tags %s, ANSI code page %u\n",
      run.request_.shownPath.c_str(), run.request_.tagsFlag,
      static_cast<unsigned>(run.request_.tagBlock.size()), run.request_.tagSummary.c_str(),
      GetACP());
  return run.Encode(input, lengthKnown, length);
}

}  // namespace
}  // namespace pwdrive

int main() {
  return pwdrive::Main();
}
