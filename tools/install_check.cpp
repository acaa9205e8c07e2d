/*
 * Inspects the files and the registry value the bridge depends on without starting the bridge or
 * loading a DLL: images are read as bytes and judged by their machine, kind and export names.
 * CheckInstall passes one Report through the checks, which counts their lines and turns them into
 * the exit code. The registry setting is read once and shared: CheckSetting decides whether it
 * names a folder, CheckPlugin looks there only if it does, and CheckCodePage tells whether the
 * name survives in the ANSI code page. A failed check does not stop the later ones.
 */
#include "tools/install_check.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "plugin/contract.h"
#include "tools/bridge_place.h"
#include "tools/console.h"
#include "tools/paths.h"
#include "tools/pe_image.h"
#include "tools/plugin_setting.h"

namespace pwdrive {

namespace {

// The DLL files a check reads are read whole; anything larger is not the DLL it should be.
constexpr DWORD kMaxImageBytes = 64u << 20;

constexpr const char* kPluginExports[] = {pw::kGetPrimaryAudioObjectName, pw::kReadyToFinishName};
// CheckQuillcore's success line says "six functions" in words, so a change to this list must be
// made there too.
constexpr const char* kQuillcoreExports[] = {"ID3Helper_Alloc",  "ID3Helper_PutData",
                                             "ID3Helper_GetStr", "ID3Helper_GetDword",
                                             "UNC_AnsiToUtf8",   "UNC_freeStr"};

// The values index kMarks in Report::Line, so the order of both must stay the same.
enum class Verdict { Holds, Fails, NotChecked };

// Counts the lines printed and those that do not hold. A skipped line counts as not holding: a
// missing plug-in folder gives one failed and one skipped line, so with all else in order the end
// reads "2 of 6 checks do not hold" and the exit code is 1.
class Report {
 public:
  void Line(Verdict verdict, const char* what, const std::string& finding,
            const std::string& remedy = std::string()) {
    // Each mark is seven characters wide, so that what follows lines up.
    static const char* const kMarks[] = {"ok     ", "FAILED ", "skipped"};
    std::string text = std::string(kMarks[static_cast<int>(verdict)]) + " " + what + ": " + finding;
    if (verdict == Verdict::Fails && !remedy.empty()) text += ". To mend: " + remedy;
    Say("%s\n", text.c_str());
    ++count_;
    if (verdict != Verdict::Holds) ++notHolding_;
  }
  int End() const {
    if (notHolding_ == 0) {
      Say("all %d checks hold\n", count_);
      return 0;
    }
    Say("%d of %d checks %s\n", notHolding_, count_,
        notHolding_ == 1 ? "does not hold" : "do not hold");
    return 1;
  }

 private:
  int count_ = 0;
  int notHolding_ = 0;
};

// Reads a Windows program file or DLL; false with *problem set.
bool ReadImage(const std::wstring& path, PeImage* image, std::string* problem) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *problem = "cannot be read: " + SystemWords(GetLastError());
    return false;
  }
  // Zeroed so that a failed GetFileSizeEx leaves 0 and is not reported below as a file that is too
  // large.
  LARGE_INTEGER size = {};
  std::vector<unsigned char> bytes;
  // The limit itself is still allowed: a file of exactly 67,108,864 bytes is read. The size is
  // tested before the buffer is allocated, so a huge file costs no memory.
  bool read = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxImageBytes;
  if (read) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file counts as read and goes on to ReadPeImage with size 0, while a read that
    // brings fewer bytes than the size fails.
    read = bytes.empty() ||
           (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
            got == bytes.size());
  }
  // Fetched before CloseHandle, which may change it.
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!read) {
    *problem = size.QuadPart > kMaxImageBytes ? "is larger than 64 MB, which no such DLL is"
                                              : "cannot be read: " + SystemWords(code);
    return false;
  }
  return ReadPeImage(bytes.data(), bytes.size(), image, problem);
}

// Empty when the image is a 32-bit x86 file of the kind wanted (a DLL or a program), else what
// it is instead.
std::string KindProblem(const PeImage& image, bool dll) {
  // Both conditions are needed: an x86 machine type with a header that is not PE32 is reported as
  // 64-bit (PE32+), and any other machine by its name. Program or DLL is looked at only once the
  // file is known to be 32-bit x86.
  if (image.machine != kMachineI386 || !image.pe32) {
    return "it is a " +
           (image.machine == kMachineI386 ? std::string("64-bit (PE32+)")
                                          : MachineName(image.machine)) +
           " file, and the bridge is a 32-bit program";
  }
  if (image.dll != dll) return dll ? "it is a program, not a DLL" : "it is a DLL, not a program";
  return std::string();
}

// The names of `wanted` that the image does not export, joined with ", ".
template <std::size_t N>
std::string MissingExports(const PeImage& image, const char* const (&wanted)[N]) {
  // Names are added in the order of the wanted list, and an empty result means that none is
  // missing, which is what the callers test.
  std::string missing;
  for (const char* name : wanted) {
    if (std::find(image.exports.begin(), image.exports.end(), name) == image.exports.end()) {
      missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
  }
  return missing;
}

void CheckBridge(Report& report, const std::wstring& bridge, bool defaultBridge) {
  const std::string shown = Shown(bridge);
  // The flag changes only this advice; the tests on the file are the same for a default and a
  // named bridge.
  const std::string remedy =
      defaultBridge ? "name it with --bridge PATH (by default pwdrive.exe looks beside itself and "
                      "in the folder above)"
                    : "name pipewright.exe itself with --bridge PATH";
  if (!IsFilePath(bridge)) {
    report.Line(Verdict::Fails, "bridge", "there is no file at " + shown, remedy);
    return;
  }
  PeImage image;
  std::string problem;
  // The order matters: if ReadImage fails, its text stays in problem and KindProblem is not run.
  // Otherwise problem is overwritten with KindProblem's answer, and an empty one lets the check go
  // on. The DLL checks below use the same pattern.
  if (!ReadImage(bridge, &image, &problem) || !(problem = KindProblem(image, false)).empty()) {
    report.Line(Verdict::Fails, "bridge", shown + ": " + problem,
                "put the release's pipewright.exe there, or " + remedy);
    return;
  }
  report.Line(Verdict::Holds, "bridge", shown + ", a 32-bit Windows program");
}

void CheckQuillcore(Report& report, const std::wstring& bridge, bool defaultBridge) {
  const char* what = "quillcore.dll";
  const std::wstring beside = FolderOf(bridge) + L"quillcore.dll";
  // Only the default bridge is lent a DLL, so one named by the user must have its own beside it.
  // With a lender, the copy in that folder is examined, as it is the one the bridge would get. If
  // neither folder has one, LenderFolder returns an empty string and the failure names the place
  // beside the bridge.
  const std::wstring lender = defaultBridge ? LenderFolder(bridge) : std::wstring();
  const std::wstring path = lender.empty() ? beside : lender + L"quillcore.dll";
  const std::string remedy = "copy the host's quillcore.dll beside pipewright.exe";
  if (!IsFilePath(path)) {
    report.Line(Verdict::Fails, what,
                "none beside the bridge (" + Shown(beside) +
                    "): Windows does not start the bridge without it (exit code 0xC0000135)",
                remedy);
    return;
  }
  PeImage image;
  std::string problem;
  if (!ReadImage(path, &image, &problem) || !(problem = KindProblem(image, true)).empty()) {
    report.Line(Verdict::Fails, what, Shown(path) + ": " + problem, remedy);
    return;
  }
  const std::string missing = MissingExports(image, kQuillcoreExports);
  if (!missing.empty()) {
    report.Line(Verdict::Fails, what,
                Shown(path) + " lacks " + missing +
                    ": it is not the tag-set library the bridge imports, or a damaged copy",
                remedy);
    return;
  }
  report.Line(Verdict::Holds, what,
              Shown(path) + ", a 32-bit DLL with its six functions" +
                  (lender.empty() ? std::string()
                                  : ", which pwdrive lends the bridge: there is none beside it "
                                    "(a host's bridge needs its own there)"));
}

// The registry value; true when it names a folder to look in.
bool CheckSetting(Report& report, const PluginSetting& setting) {
  const char* what = "registry value";
  const std::string where = std::string(kPluginKeyShown) + ", AudioPlugIn (32-bit view)";
  const std::string problem = SettingProblem(setting);
  if (!problem.empty()) {
    std::string remedy = "as an administrator, " + SetValueCommand();
    // A value that was read but has a type other than text gets advice to delete it first; in the
    // other cases the command that sets it is enough.
    if (setting.state == PluginSetting::State::Read && setting.type != REG_SZ &&
        setting.type != REG_EXPAND_SZ) {
      remedy = "as an administrator, delete it and add it as text: " + SetValueCommand();
    }
    // The location goes in front only when a value was read; otherwise the problem text stands
    // alone with the note on the view.
    report.Line(Verdict::Fails, what,
                setting.state == PluginSetting::State::Read ? where + ": " + problem
                                                            : problem + " (32-bit view)",
                remedy);
    return false;
  }
  // The byte count is that of the ANSI form, while the quoted text is made from the wide form, so
  // the two need not agree in length: one accented letter can be 1 byte in ANSI and 2 in UTF-8.
  report.Line(Verdict::Holds, what,
              where + ": " + RegistryTypeName(setting.type) + ", " +
                  std::to_string(setting.ansi.size()) + " bytes, \"" + Shown(setting.text) + "\"");
  return true;
}

// The folder and aac.dll in it.
void CheckPlugin(Report& report, const PluginSetting& setting, bool named) {
  // Each path through this function prints exactly two lines, one for the folder and one for
  // aac.dll, which keeps the total in Report::End at 6 whatever fails. A new early return has to
  // keep to that.
  if (!named) {
    report.Line(Verdict::NotChecked, "plug-in folder", "the registry names none (above)");
    report.Line(Verdict::NotChecked, "aac.dll", "no plug-in folder to look in (above)");
    return;
  }
  const std::wstring folder = PluginFolder(setting);
  const std::string shown = Shown(folder);
  const std::string fix =
      "correct the registry value (" + SetValueCommand() + ") or install the encoder plug-in there";
  if (!IsFolderPath(folder)) {
    // The value itself is tested for being a file, as folder is a form meant to have a file name
    // appended directly.
    report.Line(Verdict::Fails, "plug-in folder",
                shown + (IsFilePath(setting.text) ? " is a file, not a folder" : " does not exist"),
                fix);
    report.Line(Verdict::NotChecked, "aac.dll", "no plug-in folder to look in (above)");
    return;
  }
  const std::wstring library = folder + L"aac.dll";
  if (!IsFilePath(library)) {
    report.Line(Verdict::Fails, "plug-in folder", shown + " holds no aac.dll", fix);
    report.Line(Verdict::NotChecked, "aac.dll", "not there (above)");
    return;
  }
  // The presence of aac.dll settles the folder's line; whether it is the right DLL is judged
  // separately below, so this line can hold while the next one fails.
  report.Line(Verdict::Holds, "plug-in folder", shown + " holds aac.dll");
  PeImage image;
  std::string problem;
  const std::string remedy = "reinstall the host's 32-bit encoder plug-in aac.dll";
  if (!ReadImage(library, &image, &problem) || !(problem = KindProblem(image, true)).empty()) {
    report.Line(Verdict::Fails, "aac.dll", Shown(library) + ": " + problem, remedy);
    return;
  }
  const std::string missing = MissingExports(image, kPluginExports);
  if (!missing.empty()) {
    report.Line(Verdict::Fails, "aac.dll",
                Shown(library) + " lacks " + missing +
                    ": it is not the encoder plug-in the bridge loads, or a damaged copy",
                remedy);
    return;
  }
  report.Line(Verdict::Holds, "aac.dll",
              std::string("a 32-bit DLL with ") + pw::kGetPrimaryAudioObjectName + " and " +
                  pw::kReadyToFinishName);
}

void CheckCodePage(Report& report, const PluginSetting& setting) {
  // "1252 (ANSI - Latin I)": Windows names the code page with its number, Wine without it.
  std::string name = std::to_string(GetACP());
  CPINFOEXW info;
  // If the system gives no name, the bare number is reported.
  if (GetCPInfoExW(CP_ACP, 0, &info) && info.CodePageName[0] != L'\0') {
    std::string words = Shown(info.CodePageName);
    // Each pass removes one space of a pair and searches again, so three spaces become two and
    // then one.
    for (std::size_t at; (at = words.find("  ")) != std::string::npos;) words.erase(at, 1);
    // The number is put in front only when the words do not begin with it, so "1252 (ANSI)" stays
    // as it is and "ANSI" becomes "1252 (ANSI)".
    name = words.compare(0, name.size(), name) == 0 ? words : name + " (" + words + ")";
  }
  if (setting.lossy) {
    report.Line(Verdict::Fails, "ANSI code page",
                name +
                    " cannot hold every character of the plug-in folder's name, and the "
                    "bridge reads the registry value in it",
                "install the plug-in in a folder whose name it can hold, or set the language for "
                "non-Unicode programs (Region settings) to one that has these characters");
    return;
  }
  // Without a setting text there is no folder name to judge, so the line speaks only of the code
  // page.
  report.Line(Verdict::Holds, "ANSI code page",
              name + ": the bridge takes paths and tags in it" +
                  (setting.text.empty() ? "" : ", and the plug-in folder's name fits in it"));
}

}  // namespace

int CheckInstall(const std::wstring& bridgePath, bool defaultBridge) {
  Say("pwdrive --check: this install as the bridge finds it\n");
  Report report;
  CheckBridge(report, bridgePath, defaultBridge);
  CheckQuillcore(report, bridgePath, defaultBridge);
  const PluginSetting setting = ReadPluginSetting();
  // CheckSetting must run before CheckPlugin: its result decides whether the folder is looked at,
  // and the skipped lines point to its line with "(above)".
  const bool named = CheckSetting(report, setting);
  CheckPlugin(report, setting, named);
  CheckCodePage(report, setting);
  return report.End();
}

}  // namespace pwdrive
