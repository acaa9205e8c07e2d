/*
 * Turns the command line into an Options record in two passes. The first walks argv, sorts
 * arguments into options and positionals, and checks each value by itself, so a malformed value
 * stops the parse at once. The second looks at the combination: --help or --version ends it early,
 * then --check, --config, --tone and the plain INPUT OUTPUT form are tried in that order, and each
 * accepts its own number of positionals. Failures return false with a text in *error, and the
 * record may by then be partly filled, so it should be used only after true.
 */
#include "tools/options.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <vector>

#include "build_record.h"
#include "tools/console.h"

namespace pwdrive {

const char kUsage[] =
    "Usage: pwdrive.exe [options] INPUT OUTPUT\n"
    "       pwdrive.exe [options] --tone SECONDS OUTPUT\n"
    "       pwdrive.exe --config [--bridge PATH] [--timeout SECONDS]\n"
    "       pwdrive.exe --check [--bridge PATH]\n"
    "\n"
    "Drives pipewright.exe as its parent does: starts it with two pipes, sends the\n"
    "output path and the tags, streams the audio of INPUT in chunks of at most\n"
    "256,000 bytes, finishes, and reports the bridge's answers. Progress goes to\n"
    "standard error.\n"
    "\n"
    "  INPUT    a WAV file holding PCM, 16-bit, stereo, 44,100 Hz (or raw PCM with\n"
    "           --raw); \"-\" reads standard input\n"
    "  OUTPUT   the file to encode to, normally .m4a; sent as a full path of at\n"
    "           most 259 characters (what Windows' file calls take)\n"
    "  --tone SECONDS     instead of INPUT: a sine of 440 Hz, as loud as half the\n"
    "                     full scale, on both channels, that pwdrive makes itself\n"
    "                     (at most 86400 s)\n"
    "\n"
    "Tags (sent in the ANSI code page):\n"
    "  --title TEXT  --artist TEXT  --album TEXT  --year TEXT  --genre TEXT\n"
    "  --track NUMBER  --album-artist TEXT  --url TEXT  --copyright TEXT\n"
    "  --encoded-by TEXT  --comment TEXT\n"
    "  --no-tags          send the tags flag 0: no tags are written (the block is\n"
    "                     still sent)\n"
    "\n"
    "Other options:\n"
    "  --raw              INPUT is headerless PCM, 16-bit little-endian, stereo,\n"
    "                     44,100 Hz\n"
    "  --config           ask for configuration mode (the plug-in's settings); no\n"
    "                     audio\n"
    "  --check            encode nothing: check the install as the bridge will\n"
    "                     find it (the bridge, quillcore.dll beside it, the\n"
    "                     registry value, the plug-in's folder and aac.dll, the\n"
    "                     ANSI code page), one line each\n"
    "  --bridge PATH      the bridge to start (default: pipewright.exe beside\n"
    "                     pwdrive.exe, else in the folder above it, as a release\n"
    "                     archive unpacks them; when that default bridge has no\n"
    "                     quillcore.dll beside it, it is given the one beside\n"
    "                     pwdrive.exe)\n"
    "  --log FILE         append a run log to FILE: pwdrive's lines and the\n"
    "                     bridge's, which gets PIPEWRIGHT_LOG=FILE (README.txt,\n"
    "                     \"When something goes wrong: the run log\")\n"
    "  --timeout SECONDS  the longest wait for each answer, for the bridge to end,\n"
    "                     and for a write the bridge does not take (default 30);\n"
    "                     after the finish the bridge rewrites the file, and the\n"
    "                     wait for its end grows by a second for every 10 MB of\n"
    "                     audio\n"
    "  --help             this text\n"
    "  --version          the release this pwdrive.exe belongs to, and where it\n"
    "                     was built from (the commit, the toolchain, the command\n"
    "                     that rebuilds it)\n"
    "\n"
    "Ctrl+C while the audio is sent cancels the run: the bridge deletes the output\n"
    "file. Exit code: 0 when the bridge finished, ended with 0 and the output file\n"
    "is this run's; 1 when it failed, ended early, did not answer or left no file\n"
    "of this run; 2 when nothing was started (bad options or input, or an output\n"
    "the plug-in could not write); 3 after a cancel. --check: 0 when every check\n"
    "holds, else 1.\n";

std::string VersionText() {
  return std::string("pwdrive ") + PW_VERSION + ", of this build:\n" + kBuildRecord;
}

namespace {

// The options that take no value.
struct SwitchOption {
  const wchar_t* name;
  // A pointer to member, so that one lookup in kSwitches sets whichever flag belongs to the name;
  // a new switch needs a table row and a field, no branch in ParseOptions.
  bool Options::*flag;
};
constexpr SwitchOption kSwitches[] = {
    {L"--help", &Options::help},      {L"--version", &Options::version}, {L"--raw", &Options::raw},
    {L"--no-tags", &Options::noTags}, {L"--config", &Options::config},
    {L"--check", &Options::check},
};

// Reads seconds and gives whole milliseconds, for --tone as well as --timeout. The upper limit of
// 86400 s makes 86,400,000 ms, which fits a DWORD. *ms is written only when the text is accepted.
bool ParseTimeout(const std::wstring& text, DWORD* ms) {
  wchar_t* end = nullptr;
  double seconds = std::wcstod(text.c_str(), &end);
  // The end pointer refuses trailing text such as "30s". Writing !(seconds > 0) instead of seconds
  // <= 0 also refuses NaN, which wcstod accepts as a word; infinity falls to the upper limit.
  if (text.empty() || end == nullptr || *end != L'\0' || !(seconds > 0) || seconds > 86400) {
    return false;
  }
  *ms = static_cast<DWORD>(seconds * 1000 + 0.5);
  // "0.0004" is above 0 but becomes 0.4 + 0.5 = 0.9, cut to 0. It is raised to 1 because a tone
  // length of 0 means "no --tone" further on.
  if (*ms == 0) *ms = 1;
  return true;
}

}  // namespace

bool ParseNumber(const std::wstring& text, std::uint64_t limit, std::uint64_t* value) {
  // Twenty digits are enough for the largest 64-bit number; longer text is refused even when the
  // extra digits are leading zeros.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - L'0');
    // Tested after each digit, so v never passes the limit before the next multiplication. With
    // the limit 4294967295 that ParseOptions gives, the largest step is 4294967295 * 10 + 9, well
    // inside 64 bits.
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

// Arguments are taken left to right, and a repeated option overwrites its earlier value.
// Positionals are only collected here, since how many are allowed depends on options that may come
// after them.
bool ParseOptions(int argc, wchar_t** argv, Options* o, std::string* error) {
  std::vector<std::wstring> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    // Positional is anything after a bare "--", a lone "-" (standard input), and whatever does not
    // begin with two dashes, the empty string included.
    if (optionsEnded || arg == L"-" || arg.size() < 2 || arg.compare(0, 2, L"--") != 0) {
      // A single dash with text, like "-raw", is reported as a mistyped option instead of becoming
      // a file name. A file really called "-x.wav" can be given after "--".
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
    // Kept apart from the value itself, so that "--title=" means an empty title and does not
    // swallow the next argument.
    bool inlineValue = false;
    // Only the first equals sign splits: "--title=a=b" gives the name "--title" and the value
    // "a=b".
    std::size_t equals = arg.find(L'=');
    if (equals != std::wstring::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    // Uses the text after the equals sign, or else steps i forward and consumes the next argument
    // as it stands. That argument is not examined: "--title --raw" sets the title to "--raw" and
    // leaves the raw flag alone.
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
    const SwitchOption* on =
        std::find_if(std::begin(kSwitches), std::end(kSwitches),
                     [&name](const SwitchOption& s) { return name == s.name; });
    if (on != std::end(kSwitches)) {
      if (!noValue()) return false;
      o->*(on->flag) = true;
    } else if (name == L"--bridge") {
      if (!takeValue()) return false;
      o->bridge = value;
    } else if (name == L"--log") {
      if (!takeValue()) return false;
      // An empty log name means "no --log" in Options, as the --check test below reads it, so an
      // empty value cannot be stored as a choice.
      if (value.empty()) {
        *error = "--log needs a file";
        return false;
      }
      o->log = value;
    } else if (name == L"--tone") {
      if (!takeValue()) return false;
      DWORD ms = 0;
      if (!ParseTimeout(value, &ms)) {
        *error = "--tone needs a number of seconds above 0 (at most 86400)";
        return false;
      }
      // Goes through whole milliseconds: "2.0004" becomes 2000 ms and then 2.0 s.
      o->toneSeconds = ms / 1000.0;
    } else if (name == L"--timeout") {
      if (!takeValue()) return false;
      if (!ParseTimeout(value, &o->timeoutMs)) {
        *error = "--timeout needs a number of seconds above 0 (at most 86400)";
        return false;
      }
    } else {
      // The index found here is shared by kTagOptions, haveTag and tagValue, which must stay
      // parallel. Running off the end means the name is no option at all.
      std::size_t t = 0;
      while (t < kTagCount && name != kTagOptions[t].option) ++t;
      if (t == kTagCount) {
        *error = "unknown option " + Shown(name);
        return false;
      }
      if (!takeValue()) return false;
      std::uint64_t number = 0;
      // Only the check matters; the parsed number is dropped and the text is kept as typed, so
      // "007" passes and stays "007".
      if (IsNumber(kTagOptions[t]) && !ParseNumber(value, 0xFFFFFFFFu, &number)) {
        *error = Shown(name) + " needs a whole number from 0 to 4294967295";
        return false;
      }
      o->haveTag[t] = true;  // given twice: the last one counts
      o->tagValue[t] = value;
    }
  }
  // Skips the combination rules, so --help works without INPUT and OUTPUT. An unknown option or a
  // bad value anywhere on the line has already failed above, even beside --help.
  if (o->help || o->version) return true;
  bool anyTag = false;
  for (bool have : o->haveTag) anyTag = anyTag || have;
  // Tested before --config, so that giving both ends in this message.
  if (o->check) {
    if (!positional.empty() || anyTag || o->raw || o->noTags || o->toneSeconds > 0 || o->config ||
        !o->log.empty()) {
      *error = "--check looks at the install only: it takes --bridge, and no INPUT, OUTPUT, "
               "tags, --raw, --tone, --no-tags, --config or --log";
      return false;
    }
    return true;
  }
  if (o->config) {
    // Unlike --check, this mode does not refuse --log.
    if (!positional.empty() || anyTag || o->raw || o->noTags || o->toneSeconds > 0) {
      *error = "--config sends no audio: it takes no INPUT, OUTPUT, tags, --raw, --tone or "
               "--no-tags";
      return false;
    }
    return true;
  }
  // From here audio will be sent. A tone replaces INPUT, so the single positional is OUTPUT; it
  // must not be read as an input name.
  if (o->toneSeconds > 0) {
    if (o->raw) {
      *error = "--tone makes its own audio: it takes no --raw";
      return false;
    }
    if (positional.size() != 1) {
      *error = positional.empty() ? "OUTPUT is needed"
                                  : "with --tone only OUTPUT is taken, no INPUT";
      return false;
    }
    o->output = positional[0];
    return true;
  }
  if (positional.size() != 2) {
    *error = positional.size() < 2 ? "INPUT and OUTPUT are needed"
                                   : "too many arguments: only INPUT and OUTPUT are taken";
    return false;
  }
  // Order decides the roles: the first positional is INPUT, where "-" is passed on unchanged, and
  // the second is OUTPUT.
  o->input = positional[0];
  o->output = positional[1];
  return true;
}

}  // namespace pwdrive
