// libFuzzer target: the boxes that hold file offsets, one at a time, moved far. The input's first
// byte picks the box ("stco", "co64", "saio" in a sample table, "iloc" in an item box), the next
// eight a distance, the rest is the box's body. A body the codec reads has every position moved by
// that distance (past 4 GiB when the distance says so, which no file in memory can reach), stored,
// and read back from the box it became: the positions must be the moved ones, the lengths the
// same, and a field that a value outgrew must have widened ("stco" became "co64", "saio" version
// 1, an "iloc" field 8 bytes) rather than lost the value's high bits.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mp4/box.h"
#include "mp4/failure.h"
#include "mp4/offset_codecs.h"

namespace {

struct Kind {
  pw::mp4::FourCC type;
  pw::mp4::Kind parent;
};

const Kind kKinds[] = {{pw::mp4::kStco, pw::mp4::Kind::kSampleTable},
                       {pw::mp4::kCo64, pw::mp4::Kind::kSampleTable},
                       {pw::mp4::kSaio, pw::mp4::Kind::kSampleTable},
                       {pw::mp4::kIloc, pw::mp4::Kind::kItemMeta}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const Kind& kind = kKinds[data[0] % 4];
  // The distance: below 2^32 or above it, as the input says, but never past 2^62.
  std::uint64_t distance = pw::mp4::Load64(data + 1) >> 2;
  if ((data[0] & 4) == 0) distance &= 0xFFFFFFu;

  pw::mp4::Box box;
  box.type = kind.type;
  box.body.assign(data + 9, data + size);
  pw::mp4::FirstFailure failure;
  std::unique_ptr<pw::mp4::OffsetCodec> codec = pw::mp4::MakeOffsetCodec(box, kind.parent);
  if (codec == nullptr) __builtin_trap();
  if (!codec->Read(failure)) return 0;

  const std::vector<std::uint64_t> positions = codec->positions();
  std::vector<std::uint64_t> lengths;
  std::vector<std::uint64_t> moved;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] > (std::uint64_t{1} << 62)) return 0;
    moved.push_back(positions[i] + distance);
    lengths.push_back(codec->Length(i));
  }
  codec->Store(moved);

  pw::mp4::Box again;
  again.type = box.type;
  again.body = box.body;
  std::unique_ptr<pw::mp4::OffsetCodec> reread = pw::mp4::MakeOffsetCodec(again, kind.parent);
  if (reread == nullptr || !reread->Read(failure)) __builtin_trap();
  if (reread->positions() != moved) __builtin_trap();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (reread->Length(i) != lengths[i]) __builtin_trap();
  }
  return 0;
}
