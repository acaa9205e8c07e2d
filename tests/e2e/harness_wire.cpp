/*
 * Builds the tag blocks and the audio that tests send to the bridge. Both depend only on their
 * arguments, so a test can make the same bytes again and compare them.
 */
#include "tests/e2e/harness_wire.h"

#include <gtest/gtest.h>

#include <cmath>

#include "parent/tag_block.h"

namespace pwtest {

std::string TagBlock(const Tags& tags) {
  pw::parent::TagBlock block;
  for (const auto& [key, text] : tags.texts) {
    if (!block.Text(key, text)) ADD_FAILURE() << block.Error();
  }
  if (tags.number != 0 && !block.Number(pw::tagkey::kNumber, tags.number)) {
    ADD_FAILURE() << block.Error();
  }
  return block.Bytes();
}

std::string Tone(double seconds, uint32_t seed) {
  // Adding 0.5 rounds to the nearest frame: 3.5 seconds give 154,350 frames, 617,400 bytes.
  const uint32_t frames = static_cast<uint32_t>(seconds * 44100.0 + 0.5);
  const double pi = 3.14159265358979323846;
  // Seed 1 gives 275 Hz left and 412.5 Hz right; pitches repeat every 8 seeds, but the noise still
  // differs.
  const double left = 220.0 + 55.0 * (seed % 8);
  const double right = left * 1.5;
  uint32_t noise = seed * 2654435761u + 1;
  std::string pcm(static_cast<size_t>(frames) * 4, '\0');
  for (uint32_t i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The top byte gives -128 to 127, so the peak of about 9,128 fits 16 bits.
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

}  // namespace pwtest
