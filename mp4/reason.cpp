/*
 * Maps each Reason to a fixed English text through one constant table. The numeric value of a
 * reason is the index of its row, so a lookup is one bounds check and one array read, with no
 * search and no allocation. That works only while the table and the enum list the reasons in the
 * same order, which two compile-time checks enforce: one on the number of rows, one on their
 * positions. The pointers handed out are to string literals, so they stay valid for the whole run
 * and nobody frees them.
 */
#include "mp4/reason.h"

#include <cstddef>

namespace pw::mp4 {

namespace {

// The lookup never reads the reason field. It is there so that InOrder() can compare each row with
// its position while compiling.
struct ReasonRow {
  Reason reason;
  const char* text;
};

// A new reason needs its row at the same place here as in the enum. kMemory, for instance, has the
// value 2 and so must be the third row.
constexpr ReasonRow kReasons[] = {
    {Reason::kNone, "nothing went wrong"},
    {Reason::kUnnamed, "a failure the editor does not name"},
    {Reason::kMemory, "the memory ran out"},
    {Reason::kNoPath, "no path"},
    {Reason::kNoFile, "no file"},
    {Reason::kNoCodeOrValue, "no file, item code or value"},
    {Reason::kCannotOpenForWriting,
     "it cannot be opened for reading and writing: it is missing, not a file on a disk, "
     "read-only or held by another program"},
    {Reason::kCannotOpenForReading,
     "it cannot be opened for reading: it is missing, not a file on a disk or held by another "
     "program"},
    {Reason::kSizeUnreadable, "the file's size cannot be read"},
    {Reason::kReadFailed, "reading the file failed"},
    {Reason::kAttributesUnreadable, "its attributes cannot be read"},
    {Reason::kEndsShort,
     "the file ends in bytes too few for a box: it is not an MP4 file, or cut short"},
    {Reason::kTopLevelBoxBroken,
     "a box at the top level is too small for its header or runs past the end of the file: it "
     "is not an MP4 file, or cut short"},
    {Reason::kSecondMovie, "a second movie box"},
    {Reason::kTooManyTopLevelBoxes, "more than 65,536 boxes at the top level"},
    {Reason::kNoMovie, "no movie box (moov): it is not an MP4 file the editor can tag"},
    {Reason::kBoxTooLarge, "a box larger than 64 MiB"},
    {Reason::kBytesLeftInBox, "a box ends in bytes too few for a box inside it"},
    {Reason::kInnerBoxBroken, "a box is too small for its header or runs past the box it is in"},
    {Reason::kMetaTooSmall, "a meta box too small for its version and flags"},
    {Reason::kSizeNotAsFound, "a box whose size is not what the top level gave it"},
    {Reason::kItemHoldsNoBoxes, "an item of this code is there, but it holds no boxes"},
    {Reason::kDataBoxTooSmall,
     "the item's data box is too small for its version, flags and reserved bytes"},
    {Reason::kRefusedBox, "it holds a box whose offsets count from places a rewrite moves"},
    {Reason::kTableAtTopLevel,
     "an offset table at the top level, where the editor does not move it"},
    {Reason::kTableOutOfPlace, "an offset table where the editor does not move it"},
    {Reason::kTableUnreadable, "an offset table that cannot be read"},
    {Reason::kDataInAnotherFile,
     "a track whose data reference names another file: its chunk offsets count in that file"},
    {Reason::kUnknownConstructionMethod,
     "an item of a construction method the format does not name"},
    {Reason::kItemInAnotherFile,
     "an item whose data is in another file (its data reference is not 0)"},
    {Reason::kItemToTheEnd,
     "an item extent of length 0 (to the end of the data), which a rewrite cannot follow"},
    {Reason::kItemPast64Bits, "an item location past 2^64 bytes"},
    {Reason::kOutsideEveryBox, "an offset points outside every box of the file"},
    {Reason::kIntoSizeField,
     "an offset points into the size field of a last box stored with size 0, which the editor "
     "writes out"},
    {Reason::kPastItsBox, "an offset whose data runs past the end of the box it is in"},
    {Reason::kIntoRenderedBox,
     "a chunk or an item in the movie box or an item box, which the editor renders anew"},
    {Reason::kIntoRenderedPart,
     "an offset points into the movie box or an item box, outside the boxes the editor keeps as "
     "they are"},
    {Reason::kIntoDroppedBox, "an offset points into a box the rewrite drops (free or skip)"},
    {Reason::kLastBoxTooLarge,
     "the last box runs to the end of the file (size 0) and is too large for its size to be "
     "written out in 32 bits"},
    {Reason::kWritingLastSize, "writing the size of the last box failed"},
    {Reason::kWritingNewMovie, "writing the new movie box at the end of the file failed"},
    {Reason::kFreeingOldMovie,
     "turning the old movie box into free space failed (the new one is written)"},
    {Reason::kToEndNotLast,
     "a box stored with size 0 (to the end of the file) would no longer be last"},
    {Reason::kWritingNewFile, "writing the new file failed"},
    {Reason::kFlushingNewFile, "flushing the new file to the disk failed"},
    {Reason::kReplacing, "the new file could not take the file's place"},
    {Reason::kNoTempName,
     "no name for the new file beside it fits in the 259 bytes a Windows file call takes"},
    {Reason::kTempNotCreated,
     "the new file beside it cannot be created (the last of the names tried)"},
};

// Derived from the last enumerator: kTempNotCreated is 47, which makes 48 rows. A reason added
// after it must be named here instead. If only the enum grew, both checks would still pass and the
// new reason would get the text of kUnnamed.
constexpr std::size_t kReasonCount = static_cast<std::size_t>(Reason::kTempNotCreated) + 1;
// The array takes its length from its initializer, so a forgotten or doubled row would otherwise
// compile. This also keeps the loop in InOrder() and the lookup inside the array.
static_assert(sizeof kReasons / sizeof kReasons[0] == kReasonCount, "one text for each reason");

// Equal counts do not rule out swapped rows. With the rows of kMemory and kNoPath exchanged, row 2
// would hold the value 3, and the result would be false.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < kReasonCount; ++i) {
    if (static_cast<std::size_t>(kReasons[i].reason) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "the texts in the order of the reasons");

}  // namespace

const char* ReasonText(Reason reason) {
  const auto index = static_cast<std::size_t>(reason);
  // A Reason is stored in a byte, so a cast can yield values from 48 to 255 that have no row.
  // Those get row 1, the text of kUnnamed, and the index 1 has to follow if that enumerator moves.
  return index < kReasonCount ? kReasons[index].text : kReasons[1].text;
}

}  // namespace pw::mp4
