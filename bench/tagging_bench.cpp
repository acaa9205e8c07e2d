// The tag step (Mp4ExtraTagWriter, then OptimizeTaggedFile) on MP4 files with the movie box last,
// natively, against the floor of any durable rewrite of the same file on the same disk: one copy
// through a 1 MiB buffer beside it, flushed, and renamed over it durably (the file itself is on
// the disk before either clock starts). A plain copy is shown for reference. Timed side by side,
// alternating; medians. Peak memory is measured per size in a fresh child process (ru_maxrss) for
// both operations.
//
//   tagging_bench <work folder> <file>...      figures for each file (its copies go in the folder)
//   tagging_bench --one tag|copy <src> <dst>   one operation, for the peak-memory children
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/report.h"
#include "tags/mp4_extra_tags.h"
#include "tags/tag_set.h"
#include "tests/fakes/fake_quillcore.h"

namespace {

// Runs of each operation: PW_BENCH_REPEATS, as bench/run.sh passes it on, or 7.
int Repeats() {
  const char* repeats = std::getenv("PW_BENCH_REPEATS");
  return repeats != nullptr && std::atoi(repeats) > 0 ? std::atoi(repeats) : 7;
}
constexpr std::size_t kCopyBuffer = 1u << 20;  // the editor streams through 1 MiB as well

bool CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  static std::vector<char> buffer(kCopyBuffer);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ok = ::fsync(out) == 0 && ok;
  ::close(in);
  ::close(out);
  return ok;
}

bool ReplaceDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  std::string dir =
      to.substr(0, to.find_last_of('/') == std::string::npos ? 0 : to.find_last_of('/'));
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void SetTags() {
  auto& q = pw::fake::Quillcore();
  q.texts = {{"AlbumArtist", "Various Artists"},
             {"URL", "http://example.invalid/album"},
             {"Copyright", "(c) 2001 Label"},
             {"EncodedBy", "pipewright"},
             {"Comment", "Caf\xE9 recording, take 3"}};
}

void Tag(const std::string& path) {
  SetTags();
  pw::TagStore tags = pw::TagStore::Create();
  if (pw::Mp4ExtraTagWriter(tags, path.c_str()).open.done) pw::OptimizeTaggedFile(path.c_str());
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

using pw::bench::Median;

std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The movie box comes first after tagging; reads the top-level box types.
std::string TopLevelOrder(const std::string& path, std::uint64_t* movieSize = nullptr) {
  std::string order;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return order;
  std::uint64_t at = 0;
  const std::uint64_t size = FileSize(path);
  while (at + 8 <= size) {
    unsigned char h[16];
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(h, 1, 16, f) < 8) break;
    std::uint64_t box = (std::uint64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    if (box == 1) {
      box = 0;
      for (int i = 8; i < 16; ++i) box = box << 8 | h[i];
    }
    if (box < 8) break;
    if (!order.empty()) order += ' ';
    order.append(reinterpret_cast<char*>(h + 4), 4);
    if (movieSize != nullptr && std::memcmp(h + 4, "moov", 4) == 0) *movieSize = box;
    at += box;
  }
  std::fclose(f);
  return order;
}

// This process's peak resident set in KiB (VmHWM: this image only, not what ran before exec).
long OwnPeakKib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Peak resident set of a fresh child process doing one operation, in KiB.
long PeakKib(const std::string& self, const char* op, const std::string& src,
             const std::string& dst) {
  std::string command =
      "'" + self + "' --one " + op + " '" + src + "' '" + (dst.empty() ? "-" : dst) + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "peak %ld", &kib) != 1) kib = -1;
  return ::pclose(child) == 0 ? kib : -1;
}

struct Figures {
  std::uint64_t size;
  std::uint64_t movieSize;
  double tagSeconds;
  double copySeconds;
  double replaceSeconds;
  long tagPeakKib;
  long copyPeakKib;
};

bool Measure(const std::string& self, const std::string& work, const std::string& file,
             Figures* figures) {
  const std::string tagged = work + "/tagged.m4a";
  const std::string copied = work + "/copied.m4a";
  const std::string replaced = work + "/replaced.m4a";
  figures->size = FileSize(file);
  TopLevelOrder(file, &figures->movieSize);
  std::vector<double> tagTimes;
  std::vector<double> copyTimes;
  std::vector<double> replaceTimes;
  for (int i = 0, n = Repeats(); i < n; ++i) {
    // A fresh copy to tag, on the disk before the clock starts.
    if (!CopyFile(file, tagged)) return false;
    auto start = std::chrono::steady_clock::now();
    Tag(tagged);
    tagTimes.push_back(Seconds(start));
    if (i == 0 && TopLevelOrder(tagged).rfind("ftyp moov", 0) != 0) {
      std::printf("tagging: %s was not rewritten with the movie box first: %s\n", file.c_str(),
                  TopLevelOrder(tagged).c_str());
      return false;
    }

    ::unlink(copied.c_str());
    start = std::chrono::steady_clock::now();
    if (!CopyFile(file, copied)) return false;
    copyTimes.push_back(Seconds(start));

    // The floor: the same copy made beside an existing file and renamed over it, durably, which
    // is what the editor's rewrite has to do with the output at the least.
    if (!CopyFile(file, replaced)) return false;
    start = std::chrono::steady_clock::now();
    if (!CopyFile(file, replaced + ".tmp") || !ReplaceDurably(replaced + ".tmp", replaced)) {
      return false;
    }
    replaceTimes.push_back(Seconds(start));
  }
  figures->tagSeconds = Median(tagTimes);
  figures->copySeconds = Median(copyTimes);
  figures->replaceSeconds = Median(replaceTimes);
  ::unlink(replaced.c_str());

  if (!CopyFile(file, tagged)) return false;
  figures->tagPeakKib = PeakKib(self, "tag", tagged, "");
  ::unlink(copied.c_str());
  figures->copyPeakKib = PeakKib(self, "copy", file, copied);
  ::unlink(tagged.c_str());
  ::unlink(copied.c_str());
  return figures->tagPeakKib > 0 && figures->copyPeakKib > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
    bool ok = false;
    if (std::strcmp(argv[2], "tag") == 0) {
      Tag(argv[3]);
      ok = TopLevelOrder(argv[3]).rfind("ftyp moov", 0) == 0;
    } else {
      ok = CopyFile(argv[3], argv[4]);
    }
    std::printf("peak %ld\n", OwnPeakKib());
    return ok ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: tagging_bench <work folder> <file>...\n");
    return 2;
  }
  const std::string self = "/proc/self/exe";
  char resolved[4096] = {};
  ssize_t n = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
  const std::string exe = n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : argv[0];

  std::vector<Figures> all;
  for (int i = 2; i < argc; ++i) {
    Figures f{};
    if (!Measure(exe, argv[1], argv[i], &f)) {
      std::printf("tagging: measuring %s failed\n", argv[i]);
      return 1;
    }
    std::printf(
        "tagging %.1f MB (movie box %llu KiB): tag step %.3f s, copy %.3f s, copy renamed "
        "over an existing file %.3f s; peak memory: tagging %ld KiB, copy %ld KiB\n",
        f.size / 1e6, static_cast<unsigned long long>(f.movieSize / 1024), f.tagSeconds,
        f.copySeconds, f.replaceSeconds, f.tagPeakKib, f.copyPeakKib);
    const std::string name = "tagging, native, " + std::to_string(f.size / 1000000) + " MB";
    // The floor is what the rewrite must do at the least: copy the file through one buffer,
    // flush the copy and rename it over the output durably. The plain copy, left where it was
    // written, is shown for reference.
    pw::bench::PrintGoal(name.c_str(), f.tagSeconds * 1000, f.replaceSeconds * 1000, "ms",
                         "a 1 MiB copy flushed and renamed over the file, durably, median",
                         pw::bench::Goal::kAtMost, 1.2);
    pw::bench::PrintAlso(name.c_str(), f.tagSeconds * 1000, f.copySeconds * 1000, "ms",
                         "a plain copy through 1 MiB, flushed, median");
    all.push_back(f);
  }
  if (all.size() >= 2) {
    const Figures& small = all.front();
    const Figures& large = all.back();
    long growth = large.tagPeakKib - small.tagPeakKib;
    // Flat: the larger file may cost at most 1 MiB more, whatever its size.
    std::printf(
        "goal tagging memory: peak %ld KiB at %.0f MB, %ld KiB at %.0f MB, growth %ld KiB "
        "(limit 1024)%s\n",
        small.tagPeakKib, small.size / 1e6, large.tagPeakKib, large.size / 1e6, growth,
        pw::bench::Verdict(growth <= 1024));
  }
  return 0;
}
