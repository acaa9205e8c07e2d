/*
 * Walks a WAV file's chunks from its first byte and stops where the audio begins, or says in words
 * a user can read why the input is refused. ReadWavHeader drives the rest: it checks the RIFF
 * header, hands the fmt chunk to ParseFmt, passes over other chunks, and at the data chunk lets
 * IsNeededFormat decide. Because the source only moves forward, the fmt chunk has to come before
 * the data chunk. A refusal is worded by Describe or GuessFileKind, and the WavAudio is filled in
 * only on success.
 */
#include "tools/wav_header.h"

#include <cstdio>
#include <cstring>

namespace pwdrive {

// The header's extern declaration gives this const array external linkage; without that include it
// would be private to this file. The text is not built from kSampleRate, kBitsPerSample and
// kChannels, so it has to be changed together with them.
const char kNeededFormat[] = "PCM, 16-bit, stereo, 44,100 Hz";

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;  // what streaming writers leave in the sizes
constexpr std::size_t kFmtBytesRead = 40;           // the extensible form is the longest we read

// The last 14 bytes of the KSDATAFORMAT_SUBTYPE_* identifiers; the first two hold the format tag.
const unsigned char kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t Get16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
// Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 as a plain int would
// run into the sign bit.
std::uint32_t Get32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Bytes outside printable ASCII come out as \xNN, so a binary file still gives a one-line message.
std::string FourCc(const unsigned char* at) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = at[i];
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

// Null for a tag not listed here; Describe then prints the number in hex.
const char* FormatName(std::uint16_t tag) {
  switch (tag) {
    case 0x0001:
      return "PCM";
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MPEG layer 3";
    case 0x00FF:
      return "AAC";
    case 0x1610:
      return "AAC (ADTS)";
    case 0xF1AC:
      return "FLAC";
    default:
      return nullptr;
  }
}

std::string ChannelWords(std::uint16_t channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(channels) + " channels";
}

// When knownSubtype is false, tag still holds 0xFFFE and subtypeText holds the identifier, so
// knownSubtype has to be checked before tag is used.
struct Fmt {
  std::uint16_t tag = 0;  // after resolving the extensible form
  bool extensible = false;
  bool knownSubtype = true;
  std::string subtypeText;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bits = 0;
  std::uint16_t validBits = 0;  // extensible only; 0 when not given
};

std::string Describe(const Fmt& f) {
  std::string what =
      f.extensible ? "a WAV file (WAVE_FORMAT_EXTENSIBLE) with " : "a WAV file with ";
  if (!f.knownSubtype) {
    what += "audio of subformat " + f.subtypeText;
  } else if (const char* name = FormatName(f.tag)) {
    what += std::string(name) + " audio";
  } else {
    char text[40];
    std::snprintf(text, sizeof text, "audio of format 0x%04X", f.tag);
    what += text;
  }
  what += ", " + std::to_string(f.bits) + "-bit";
  // The used bits are mentioned only when they differ from the container size, such as 24 bits
  // used in 32-bit samples.
  if (f.extensible && f.validBits != 0 && f.validBits != f.bits) {
    what += " (" + std::to_string(f.validBits) + " bits used)";
  }
  what += ", " + ChannelWords(f.channels) + ", " + WithThousands(f.rate) + " Hz";
  return what;
}

// `size` is the length the chunk announces, while b holds at most its first 40 bytes. Every read
// past byte 16 therefore waits for the size check below.
bool ParseFmt(const unsigned char* b, std::uint32_t size, Fmt* f, std::string* problem) {
  if (size < 16) {
    *problem = "a WAV file whose fmt chunk is too short (" + std::to_string(size) + " bytes)";
    return false;
  }
  std::uint16_t tag = Get16(b);
  f->channels = Get16(b + 2);
  f->rate = Get32(b + 4);
  f->blockAlign = Get16(b + 12);
  f->bits = Get16(b + 14);
  f->tag = tag;
  if (tag == kFormatExtensible) {
    f->extensible = true;
    // cbSize (2), valid bits (2), channel mask (4), subformat identifier (16).
    if (size < 40 || Get16(b + 16) < 22) {
      *problem = "a WAV file whose WAVE_FORMAT_EXTENSIBLE fmt chunk is too short (" +
                 std::to_string(size) + " bytes)";
      return false;
    }
    f->validBits = Get16(b + 18);
    // The identifier starts at 24: 16 basic bytes, then 2 + 2 + 4. If its last 14 bytes match the
    // common tail, its first two are an ordinary format tag, so 01 00 gives 0x0001, PCM.
    const unsigned char* guid = b + 24;
    if (std::memcmp(guid + 2, kSubtypeTail, sizeof kSubtypeTail) == 0) {
      f->tag = Get16(guid);
    } else {
      char text[48];
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                    Get32(guid), Get16(guid + 4), Get16(guid + 6), guid[8], guid[9], guid[10],
                    guid[11], guid[12], guid[13], guid[14], guid[15]);
      f->knownSubtype = false;
      f->subtypeText = text;
    }
  }
  return true;
}

bool IsNeededFormat(const Fmt& f) {
  return f.knownSubtype && f.tag == kFormatPcm && f.channels == kChannels &&
         f.rate == kSampleRate && f.bits == kBitsPerSample &&
         (f.validBits == 0 || f.validBits == kBitsPerSample);
}

}  // namespace

std::string WithThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one before
    // index 1 (six left) and one before index 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Each test checks n before it looks at the bytes, so a very short input is fine.
std::string GuessFileKind(const unsigned char* h, std::size_t n) {
  if (n >= 4 && std::memcmp(h, "fLaC", 4) == 0) return "FLAC audio";
  if (n >= 4 && std::memcmp(h, "OggS", 4) == 0) return "an Ogg stream";
  if (n >= 3 && std::memcmp(h, "ID3", 3) == 0) return "MP3 audio (with an ID3 tag)";
  // Eleven set bits are the sync word MPEG audio and ADTS share; the two layer bits tell them
  // apart. FF F1 has them zero and is AAC, FF FB does not and is MP3.
  if (n >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0) {
    return (h[1] & 0x06) == 0 ? "AAC audio (ADTS)" : "MPEG audio (MP3)";
  }
  if (n >= 8 && std::memcmp(h + 4, "ftyp", 4) == 0) return "an MPEG-4 file";
  if (n >= 12 && std::memcmp(h, "FORM", 4) == 0 &&
      (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
    return "an AIFF file";
  }
  if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) {
    return "an AVI file";
  }
  if (n >= 4 && std::memcmp(h, "RIFX", 4) == 0) return "a big-endian WAV file (RIFX)";
  if (n >= 4 && (std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0)) {
    return "an RF64 file (WAV with 64-bit sizes), which pwdrive does not read";
  }
  return "";
}

bool ReadWavHeader(ByteSource& source, std::uint64_t inputSize, WavAudio* audio,
                   std::string* problem) {
  // The source cannot report its position, so the bytes passed are counted here; the data chunk's
  // size is later checked against what is left.
  std::uint64_t consumed = 0;
  auto read = [&](void* buffer, std::size_t count) {
    std::size_t got = source.Read(buffer, count);
    consumed += got;
    return got == count;
  };
  auto skip = [&](std::uint64_t count) {
    if (!source.Skip(count)) return false;
    consumed += count;
    return true;
  };

  unsigned char riff[12] = {};
  // Read directly rather than through the lambda, because the exact count matters: zero means an
  // empty file, and GuessFileKind needs to know how many bytes are real.
  std::size_t got = source.Read(riff, sizeof riff);
  consumed += got;
  if (got == 0) {
    *problem = "an empty file";
    return false;
  }
  if (got < sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    std::string kind = GuessFileKind(riff, got);
    *problem = kind.empty() ? "not a WAV file (it starts with \"" + FourCc(riff) + "\")" : kind;
    return false;
  }

  Fmt fmt;
  bool haveFmt = false;
  for (;;) {
    unsigned char header[8];
    if (!read(header, sizeof header)) {
      *problem = haveFmt ? "a WAV file with no data chunk" : "a WAV file with no fmt chunk";
      return false;
    }
    std::uint32_t size = Get32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      if (!haveFmt) {
        *problem = "a WAV file with no fmt chunk before its data chunk";
        return false;
      }
      if (!IsNeededFormat(fmt)) {
        *problem = Describe(fmt);
        return false;
      }
      // Checked after the format, so that a wrong format is described as such; a 16-bit stereo
      // frame has to be 2 * 2 = 4 bytes.
      if (fmt.blockAlign != kChannels * (kBitsPerSample / 8)) {
        *problem = "a WAV file whose fmt chunk contradicts itself (16-bit stereo with " +
                   std::to_string(fmt.blockAlign) + " bytes per frame)";
        return false;
      }
      // With a 16-byte fmt chunk directly before the data chunk, 12 + 8 + 16 + 8 = 44 bytes are
      // consumed here. A file of 1,044 bytes then has 1,000 remaining, and an announced 2,000 is
      // cut to 1,000 with a warning.
      std::uint64_t remaining = inputSize > consumed ? inputSize - consumed : 0;
      if (inputSize == 0) {
        // A stream: a writer that could not go back leaves the size unknown.
        audio->lengthKnown = size != kUnknownSize;
        // Means nothing when lengthKnown is false; it then holds just the 0xFFFFFFFF marker.
        audio->length = size;
      } else if (size == kUnknownSize || size > remaining) {
        audio->lengthKnown = true;
        audio->length = remaining;
        if (size != kUnknownSize) {
          audio->warnings.push_back("the data chunk announces " + WithThousands(size) +
                                    " bytes but the file holds " + WithThousands(remaining) +
                                    "; sending those");
        }
      } else {
        audio->lengthKnown = true;
        audio->length = size;
      }
      return true;
    }
    // Every other chunk is passed over, with the pad byte that follows an odd size.
    std::uint64_t padded = static_cast<std::uint64_t>(size) + (size & 1);
    // The padded size is 64-bit, so adding the pad byte to 0xFFFFFFFF does not wrap to zero.
    if (std::memcmp(header, "fmt ", 4) == 0) {
      unsigned char body[kFmtBytesRead] = {};
      // At most 40 bytes are kept and the rest is skipped, pad included: a size of 17 keeps 17 and
      // skips 1, a size of 50 keeps 40 and skips 10.
      std::size_t keep = size < sizeof body ? size : sizeof body;
      if (!read(body, keep) || !skip(padded - keep)) {
        *problem = "a WAV file that ends inside its fmt chunk";
        return false;
      }
      if (!ParseFmt(body, size, &fmt, problem)) return false;
      haveFmt = true;
    } else if (!skip(padded)) {
      *problem = haveFmt ? "a WAV file with no data chunk (it ends inside a \"" + FourCc(header) +
                               "\" chunk)"
                         : "a WAV file with no fmt chunk";
      return false;
    }
  }
}

}  // namespace pwdrive
