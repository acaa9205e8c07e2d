// Why a call of the MP4 editor refused a file, left it as it was or could not finish: one name
// for each reason, and one table of the texts the run log writes for them (reason.cpp).
#pragma once

#include <cstdint>

namespace pw::mp4 {

enum class Reason : std::uint8_t {
  kNone,     // nothing went wrong
  kUnnamed,  // a failure no part of the editor named: a fault of its own (the fuzzer looks)
  kMemory,
  // The call's arguments.
  kNoPath,
  kNoFile,
  kNoCodeOrValue,
  // Opening and reading the file.
  kCannotOpenForWriting,
  kCannotOpenForReading,
  kSizeUnreadable,
  kReadFailed,
  kAttributesUnreadable,
  // The boxes.
  kEndsShort,
  kTopLevelBoxBroken,
  kSecondMovie,
  kTooManyTopLevelBoxes,
  kNoMovie,
  kBoxTooLarge,
  kBytesLeftInBox,
  kInnerBoxBroken,
  kMetaTooSmall,
  kSizeNotAsFound,
  // The items.
  kItemHoldsNoBoxes,
  kDataBoxTooSmall,
  // The offsets (offset_table.h).
  kRefusedBox,
  kTableAtTopLevel,
  kTableOutOfPlace,
  kTableUnreadable,
  kDataInAnotherFile,
  kUnknownConstructionMethod,
  kItemInAnotherFile,
  kItemToTheEnd,
  kItemPast64Bits,
  kOutsideEveryBox,
  kIntoSizeField,
  kPastItsBox,
  kIntoRenderedBox,
  kIntoRenderedPart,
  kIntoDroppedBox,
  // Writing the movie box back.
  kLastBoxTooLarge,
  kWritingLastSize,
  kWritingNewMovie,
  kFreeingOldMovie,
  // The rewrite.
  kToEndNotLast,
  kWritingNewFile,
  kFlushingNewFile,
  kReplacing,
  kNoTempName,
  kTempNotCreated,
};

// The reason in the editor's words, as the run log writes it.
const char* ReasonText(Reason reason);

}  // namespace pw::mp4
