// Runs the README's example parent (Encode, from the README's section for integrators) once:
//   encode.exe <bridge exe> <output file> <file for the PCM sent>
// One second of a tone in chunks of at most 256,000 bytes; the PCM sent is written out for the
// check of the file. Exit code 0 when Encode said the file was made.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "parent/bridge_process.h"

bool Encode(const std::wstring& bridgeExe, const std::string& path,
            const std::vector<std::string>& chunks, std::string* why);

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: encode.exe <bridge exe> <output file> <pcm file>\n");
    return 2;
  }
  std::string pcm;
  for (int i = 0; i < 44100; ++i) {
    const int sample = static_cast<int>(8000 * std::sin(i * 2 * 3.14159265358979 * 440 / 44100));
    for (int channel = 0; channel < 2; ++channel) {
      pcm += static_cast<char>(sample & 0xFF);
      pcm += static_cast<char>((sample >> 8) & 0xFF);
    }
  }
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < pcm.size(); at += 256000) chunks.push_back(pcm.substr(at, 256000));
  if (FILE* file = std::fopen(argv[3], "wb")) {
    std::fwrite(pcm.data(), 1, pcm.size(), file);
    std::fclose(file);
  }
  std::string why;
  const bool made = Encode(pw::parent::WideFromAnsi(argv[1]), argv[2], chunks, &why);
  std::printf("%s\n", made ? "made" : ("not made: " + why).c_str());
  return made ? 0 : 1;
}
