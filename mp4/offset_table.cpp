/*
 * Holds the lookup data that decides, by a box's four-character type, whether its offsets are
 * moved, the file is refused, or the box passes through. FileOffsets looks up each top-level box,
 * then each leaf it reaches in the movie and item boxes, and hands a row's text to the failure it
 * records. CollectKeptLeaves asks only for the rule, to learn which leaves keep their bytes. The
 * data is constant and no call changes it, so lookups need no set-up and no order.
 */
#include "mp4/offset_table.h"

namespace pw::mp4 {

namespace {

// A row with this rule also needs a codec: AddTable asks MakeOffsetCodec for one, and a null
// answer refuses the file as a table out of place.
constexpr OffsetRule kMoved = OffsetRule::kMoved;
// Tested before any codec is sought, so the parent box makes no difference to a refusal.
constexpr OffsetRule kRefused = OffsetRule::kRefused;
// Such a leaf stays as it is, so sample auxiliary information offsets may point into it, as into a
// "senc".
constexpr OffsetRule kNone = OffsetRule::kNotAnOffset;

}  // namespace

// Each type has one row, because the search stops at the first match and would never reach a
// second. The place text is a description only: changing it does not change where a box is
// accepted, which MakeOffsetCodec decides from the parent's kind. A failure carries the second
// text for a refused box, and the first for a moved one found at the top level or out of place.
const OffsetBox kOffsetBoxes[] = {
    // Moved.
    {Type("stco"), kMoved, "stbl (also read directly in minf, mdia, trak, moov)",
     "chunk offsets, 32-bit, from the start of the file; becomes co64 when one outgrows 32 bits. "
     "A chunk in the movie box, in an item box or in no box is refused; so is a track whose "
     "data reference names another file (its offsets count in that file)"},
    {Type("co64"), kMoved, "as stco", "chunk offsets, 64-bit, from the start of the file"},
    {Type("saio"), kMoved, "stbl, outside fragments (also read where stco is)",
     "sample auxiliary information offsets (CENC IVs and subsample maps), from the start of the "
     "file; version 0 32-bit, becoming version 1 (64-bit) when one outgrows 32 bits. They may "
     "point into the movie box itself (ffmpeg puts the senc there): they follow the box they "
     "point into, which the editor keeps as it is"},
    {Type("iloc"), kMoved, "meta at the top level, in moov or in trak",
     "item locations, versions 0 to 2, every offset, length, base offset and index size (0, 4 "
     "or 8 bytes). Construction method 0 with data reference 0: base offset plus extent offset, "
     "from the start of the file, moved (a field grows to 8 bytes when a value outgrows it); an "
     "extent must lie in one box outside the movie and item boxes. Method 1 counts from the "
     "meta's own idat and method 2 names another item: no file position. Any other data "
     "reference or method, or an extent of length 0 (to the end of the data), is refused"},
    // Refused: fragments and segments, whose offsets count from places a rewrite moves.
    {Type("moof"), kRefused, "top level",
     "a movie fragment: tfhd, trun and saio inside it count from the fragment"},
    {Type("mvex"), kRefused, "moov", "the movie is fragmented"},
    {Type("traf"), kRefused, "moof", "a track fragment"},
    {Type("tfhd"), kRefused, "traf", "base data offset, from the start of the file"},
    {Type("trun"), kRefused, "traf", "data offset, from the base data offset"},
    {Type("mfra"), kRefused, "top level", "the movie fragment random access box"},
    {Type("tfra"), kRefused, "mfra", "moof offsets, from the start of the file"},
    {Type("mfro"), kRefused, "mfra", "the size of mfra, read from the end of the file"},
    {Type("sidx"), kRefused, "top level",
     "segment index: first offset from the byte after the sidx, then referenced sizes"},
    {Type("ssix"), kRefused, "top level", "subsegment index: byte ranges of each subsegment"},
    {Type("meco"), kRefused, "top level, moov, trak",
     "additional metadata container: its meta boxes may hold item locations"},
    // Not offsets. Listed so that no one has to look again.
    {Type("stsz"), kNone, "stbl", "sample sizes"},
    {Type("stz2"), kNone, "stbl", "compact sample sizes"},
    {Type("stsc"), kNone, "stbl", "sample-to-chunk: chunk numbers"},
    {Type("stts"), kNone, "stbl", "decoding times"},
    {Type("ctts"), kNone, "stbl", "composition time offsets"},
    {Type("saiz"), kNone, "stbl, traf", "sizes of the sample auxiliary information"},
    {Type("senc"), kNone, "stbl, traf", "CENC sample encryption: the data saio points at"},
    {Type("subs"), kNone, "stbl, traf", "subsample sizes"},
    {Type("sbgp"), kNone, "stbl, traf", "sample groups: sample counts"},
    {Type("elst"), kNone, "edts", "edit list: times"},
    {Type("dref"), kNone, "dinf",
     "data references: which file the offsets count in (url, urn, alis; flag 1 is this file)"},
    {Type("idat"), kNone, "meta", "item data: what iloc's construction method 1 counts from"},
    {Type("iref"), kNone, "meta", "item references: item ids"},
    {Type("pitm"), kNone, "meta", "primary item id"},
    {Type("iinf"), kNone, "meta", "item infos"},
    {Type("ipma"), kNone, "iprp", "item property associations: indexes"},
    {Type("tref"), kNone, "trak", "track references: track ids (QuickTime chapters among them)"},
    {Type("chpl"), kNone, "udta", "chapter list: the start time and title of each chapter"},
    {Type("tfdt"), kNone, "traf", "decode time of a fragment"},
    {Type("pdin"), kNone, "top level", "progressive download: rates and delays"},
    {Type("mdat"), kNone, "top level", "media data: what the offsets point at"},
    {Type("imda"), kNone, "top level",
     "identified media data; offsets into it go through a dref entry that is not this file, "
     "refused there"},
    {Type("free"), kNone, "anywhere", "free space; dropped at the top level by Optimize"},
    {Type("skip"), kNone, "anywhere", "free space; dropped at the top level by Optimize"},
    {Type("wide"), kNone, "top level",
     "QuickTime room for the 64-bit size of the box after it; kept with that box"},
    {Type("uuid"), kNone, "anywhere",
     "vendor boxes: XMP, PIFF sample and track encryption (data, not positions)"},
};

// Counted here because the header declares the array without a bound, so sizeof works only where
// the rows are visible: 4 moved, 11 refused and 26 others give 41.
const std::size_t kOffsetBoxCount = sizeof kOffsetBoxes / sizeof kOffsetBoxes[0];

// Folds "listed as no offset" and "not listed" into one answer; a caller that must tell them
// apart, or needs the texts, uses FindOffsetBox. An offset box missing from the table would thus
// pass as plain data and keep its old positions.
OffsetRule RuleFor(FourCC type) {
  const OffsetBox* row = FindOffsetBox(type);
  return row != nullptr ? row->rule : OffsetRule::kNotAnOffset;
}

// A linear scan over a few dozen rows. The result points into the static array, so it stays valid
// and is not the caller's to free.
const OffsetBox* FindOffsetBox(FourCC type) {
  for (const OffsetBox& row : kOffsetBoxes) {
    if (row.type == type) return &row;
  }
  // Null is an ordinary answer, not an error: FileOffsets lets a box of such a type through.
  return nullptr;
}

}  // namespace pw::mp4
