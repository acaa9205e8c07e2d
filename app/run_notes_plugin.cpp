// The run log's lines of the plug-in (app/run_notes.h): where it was looked for and what loaded,
// the encoder's set-up, and the tags handed to it.
#include "app/run_notes.h"
#include "app/run_notes_lines.h"

namespace pw::note {

namespace {

using Found = PluginPlace::Found;

// Why the registry names no directory to load from; null when it names one.
const char* NoDirectory(Found found) {
  // The cases are all listed without a default, so a compiler that warns about unhandled enum
  // values can point out a new one.
  switch (found) {
    case Found::kKeyNotOpened:
      return "the key cannot be opened (missing or not readable)";
    case Found::kValueUnreadable:
      return "the value is missing or cannot be read";
    case Found::kValueTooLong:
      return "the value is 261 bytes or longer, more than a directory can be";
    case Found::kValueEmpty:
      return "the value is empty";
    case Found::kNotAFullPath:
      return "not a full path (a drive letter and a backslash, or \\\\server\\share)";
    // For these three a directory was read from the registry, so the answer is null and
    // PluginFound reports them in lines of their own.
    case Found::kLibrary:
    case Found::kNoRoomForBackslash:
    case Found::kNoRoomForLibrary:
      break;
  }
  return nullptr;
}

// "plug-in: <what><"text"><after>".
void PluginLine(const char* what, const char* text, const char* after) {
  LogLine line = NewLine();
  line.Text("plug-in: ").Text(what).Quoted(text);
  Write(line.Text(after));
}

}  // namespace

// Writes one line about the registry value, then further lines for what followed from it.
// RunBridge calls it between FindPlugin and LoadPlugin, so "loading" is in the log before the
// library's own code runs.
void PluginFound(const PluginPlace& place) {
  if (!On()) return;
  LogLine line = NewLine();
  line.Text("plug-in: registry HKLM\\").Text(PluginLocator::kRegistryKey).Text(", value ");
  line.Text(PluginLocator::kRegistryValue).Text(": ");
  // The value is quoted only if it was read. Without it the reason follows the first colon
  // directly, and the second ": " is left out.
  if (place.ValueRead()) line.Quoted(place.value);
  if (const char* why = NoDirectory(place.found)) {
    line.Text(place.ValueRead() ? ": " : "").Text(why).Text("; nothing is loaded");
  }
  Write(line);

  if (place.found == Found::kNoRoomForBackslash) {
    PluginLine("the directory ", place.directory, " leaves no room for a backslash");
  }
  // This is a flag beside `found`, not one of its values, so its line can come before either of
  // the two below. That is why these are separate ifs and not a switch.
  if (place.changeDirectoryFailed) {
    PluginLine("the directory ", place.directory,
               " cannot be made the current directory; loading goes on");
  }
  if (place.found == Found::kNoRoomForLibrary) {
    PluginLine("the directory ", place.directory, " leaves no room for aac.dll in 260 bytes");
  }
  if (place.found == Found::kLibrary) PluginLine("loading ", place.library, "");
}

void PluginLoaded(const PluginPlace& place, const PluginLoad& load) {
  if (!On()) return;
  // One line at most for each result. The error belongs to kNotLoaded and the export's name to
  // kExportMissing; neither is read for another result.
  switch (load.result) {
    case PluginLoad::Result::kLoaded:
      Write(NewLine().Text("plug-in: loaded, with both exports"));
      return;
    case PluginLoad::Result::kNotLoaded:
      Write(NewLine()
                .Text("plug-in: ")
                .Quoted(place.library)
                .Text(" did not load: LoadLibraryA failed with ")
                .Error(load.error));
      return;
    case PluginLoad::Result::kExportMissing:
      PluginLine("the library has no export ", load.missingExport, ": not loaded");
      return;
    case PluginLoad::Result::kNothingToLoad:
      return;  // PluginFound has said why
  }
}

void EncoderOpened(const EncoderSetUp& setUp) {
  if (!On()) return;
  // What the plug-in did not hand out, and what the run then lacks.
  static const struct {
    EncoderPart part;
    const char* text;
  } kGaps[] = {
      {EncoderPart::kPrimary, "no primary audio object"},
      {EncoderPart::kFactory, "no IEncoderFactory"},
      {EncoderPart::kEncoder, "no encoder object"},
      {EncoderPart::kNegotiator, "no IFormatNegotiator"},
      {EncoderPart::kConfig, "no IEncoderConfig (no settings)"},
      {EncoderPart::kInstance, "no encoder instance"},
      {EncoderPart::kInput, "no IEncoderInput (the audio goes nowhere)"},
      {EncoderPart::kTextTags, "no ITextTags (no texts through the plug-in)"},
      {EncoderPart::kTrackNumber, "no ITrackNumber"},
      {EncoderPart::kOutputFile, "no IOutputFile (no output path handed over)"},
      {EncoderPart::kControl, "no IEncodeControl (never started or stopped)"},
  };
  LogLine line = NewLine();
  line.Text("encoder: set up");
  // The first gap found is introduced by the long text, later ones by a comma. With the factory
  // and the track number lacking, the line reads "set up, but the plug-in gave no IEncoderFactory,
  // no ITrackNumber".
  const char* separator = ", but the plug-in gave ";
  for (const auto& gap : kGaps) {
    if (!setUp.Lacks(gap.part)) continue;
    line.Text(separator).Text(gap.text);
    separator = ", ";
  }
  // Starting is claimed only for a whole set-up; otherwise the line ends with the gaps.
  if (setUp.Whole()) line.Text(" and started");
  Write(line);
}

void PluginTags(const PluginTagPass& pass) {
  if (!On()) return;
  using Text = PluginTagPass::Text;
  LogLine line = NewLine();
  line.Text("plug-in tags").Text(pass.utf8 ? " (UTF-8: the path ends in .m4a):" : " (ANSI):");
  // Texts and number come through separate interfaces, so either can be lacking while the other is
  // still reported.
  if (pass.textTags) {
    for (const PluginTagPass::TextTag& tag : pass.texts) {
      line.Text(" ").Text(tag.key).Text(" ");
      // Only lengths are logged, not the texts themselves. Each piece ends in a comma because the
      // number's part always follows.
      switch (tag.result) {
        case Text::kPassed:
          line.Number(tag.length).Text(" bytes,");
          break;
        case Text::kNone:
          line.Text("none,");
          break;
        case Text::kEmpty:
          line.Text("empty: not passed,");
          break;
        case Text::kNoUtf8Copy:
          line.Text("not passed: it has no UTF-8 copy,");
          break;
      }
    }
  } else {
    line.Text(" no texts: the plug-in gave no ITextTags;");
  }
  // The missing interface is tested first, so a number in the request is not reported as passed
  // when there was nothing to pass it to.
  if (!pass.trackNumber) {
    line.Text(" no number: the plug-in gave no ITrackNumber");
  } else if (pass.number != 0) {
    // The plug-in gets the number counted from zero: track 5 is logged as "Number 5 (passed as
    // 4)". Zero means no number and is kept out by the test above, so the subtraction cannot go
    // below zero for it.
    line.Text(" Number ").Number(pass.number).Text(" (passed as ").Number(pass.number - 1);
    line.Text(")");
  } else {
    line.Text(" Number none");
  }
  Write(line);
}

}  // namespace pw::note
