#include "tests/unit/mp4_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pw::mp4test {

namespace fs = std::filesystem;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ScratchFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  fs::path folder = fs::path(PW_MP4_TEST_ROOT) / "scratch" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

std::string Quote(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

RunResult Run(const std::string& command) {
  RunResult result;
  std::string bounded = "timeout -k 5 120 sh -c " + Quote(command) + " </dev/null";
  FILE* pipe = ::popen(bounded.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string FixtureFolder() {
  std::string folder = std::string(PW_MP4_TEST_ROOT) + "/fixtures";
  if (!FileExists(folder + "/ready")) {
    fs::create_directories(PW_MP4_TEST_ROOT);
    RunResult made =
        Run("flock " + Quote(folder + ".lock") + " sh -c " +
            Quote("test -f " + Quote(folder + "/ready") + " || bash " +
                  Quote(PW_MP4_FIXTURE_DIR "/make_fixtures.sh") + " " + Quote(folder)));
    EXPECT_EQ(made.status, 0) << "the fixtures could not be made";
  }
  return folder;
}

std::string CopyFixture(const std::string& name, const std::string& folder) {
  std::string target = folder + "/" + name;
  fs::copy_file(FixtureFolder() + "/" + name, target, fs::copy_options::overwrite_existing);
  return target;
}

std::string DecodedAudioHash(const std::string& path) {
  RunResult r = Run("ffmpeg -v error -nostdin -i " + Quote(path) + " -map 0:a -f md5 -");
  if (r.status != 0 || r.out.rfind("MD5=", 0) != 0) return "";
  return r.out.substr(4, 32);
}

namespace {

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace

std::multimap<std::string, std::string> MutagenItems(const std::string& path, bool* ok) {
  std::multimap<std::string, std::string> items;
  RunResult r =
      Run("/usr/bin/python3 " + Quote(PW_MP4_FIXTURE_DIR "/read_tags.py") + " " + Quote(path));
  *ok = r.status == 0;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    items.emplace(FromHex(line.substr(0, tab)), FromHex(line.substr(tab + 1)));
  }
  return items;
}

std::multimap<std::string, std::string> AtomicParsleyItems(const std::string& path, bool* ok) {
  std::multimap<std::string, std::string> items;
  RunResult r = Run("AtomicParsley " + Quote(path) + " -t");
  *ok = r.status == 0;
  std::istringstream lines(r.out);
  std::string line;
  const std::string prefix = "Atom \"";
  while (std::getline(lines, line)) {
    std::size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    std::size_t close = line.find("\" contains: ", at + prefix.size());
    if (close == std::string::npos) continue;
    items.emplace(line.substr(at + prefix.size(), close - at - prefix.size()),
                  line.substr(close + 12));
  }
  return items;
}

namespace {

std::uint32_t Get32(const Bytes& b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t Get64(const Bytes& b, std::uint64_t at) {
  return std::uint64_t{Get32(b, at)} << 32 | Get32(b, at + 4);
}

}  // namespace

std::vector<BoxRef> BoxesIn(const Bytes& file, std::uint64_t begin, std::uint64_t end) {
  std::vector<BoxRef> boxes;
  std::uint64_t at = begin;
  while (at + 8 <= end) {
    BoxRef box;
    box.offset = at;
    box.size = Get32(file, at);
    box.type = file.substr(at + 4, 4);
    box.body = at + 8;
    if (box.size == 1) {
      if (at + 16 > end) break;
      box.size = Get64(file, at + 8);
      box.body = at + 16;
    } else if (box.size == 0) {
      box.size = end - at;
    }
    if (box.size < 8 || box.size > end - at) break;
    if (box.type == "meta") box.body += 4;
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

std::vector<BoxRef> TopLevel(const Bytes& file) {
  return BoxesIn(file, 0, file.size());
}

std::vector<std::string> TopLevelTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (const BoxRef& box : TopLevel(file)) types.push_back(box.type);
  return types;
}

std::vector<BoxRef> Children(const Bytes& file, const BoxRef& parent) {
  return BoxesIn(file, parent.body, parent.end());
}

bool FindPath(const Bytes& file, const std::string& path, BoxRef* found) {
  std::vector<BoxRef> level = TopLevel(file);
  std::istringstream steps(path);
  std::string step;
  bool any = false;
  while (std::getline(steps, step, '/')) {
    auto it = std::find_if(level.begin(), level.end(),
                           [&](const BoxRef& box) { return box.type == step; });
    if (it == level.end()) return false;
    *found = *it;
    any = true;
    level = Children(file, *it);
  }
  return any;
}

std::vector<std::string> ChildTypes(const Bytes& file, const std::string& path) {
  std::vector<std::string> types;
  BoxRef box;
  if (!FindPath(file, path, &box)) return types;
  for (const BoxRef& child : Children(file, box)) types.push_back(child.type);
  return types;
}

Bytes BoxBytes(const Bytes& file, const BoxRef& box) {
  return file.substr(box.offset, box.size);
}

namespace {

// The chunk offset tables (stco and co64) of every track of the movie box, in file order.
std::vector<BoxRef> ChunkOffsetTables(const Bytes& file, const BoxRef& moov) {
  std::vector<BoxRef> tables;
  for (const BoxRef& trak : Children(file, moov)) {
    if (trak.type != "trak") continue;
    for (const BoxRef& mdia : Children(file, trak)) {
      if (mdia.type != "mdia") continue;
      for (const BoxRef& minf : Children(file, mdia)) {
        if (minf.type != "minf") continue;
        for (const BoxRef& stbl : Children(file, minf)) {
          if (stbl.type != "stbl") continue;
          for (const BoxRef& table : Children(file, stbl)) {
            if (table.type != "stco" && table.type != "co64") continue;
            tables.push_back(table);
          }
        }
      }
    }
  }
  return tables;
}

}  // namespace

std::vector<std::uint64_t> ChunkOffsets(const Bytes& file) {
  std::vector<std::uint64_t> offsets;
  BoxRef moov;
  if (!FindPath(file, "moov", &moov)) return offsets;
  for (const BoxRef& table : ChunkOffsetTables(file, moov)) {
    std::uint32_t count = Get32(file, table.body + 4);
    for (std::uint32_t i = 0; i < count; ++i) {
      offsets.push_back(table.type == "co64" ? Get64(file, table.body + 8 + 8 * i)
                                             : Get32(file, table.body + 8 + 4 * i));
    }
  }
  return offsets;
}

std::vector<Bytes> BytesAtChunks(const Bytes& file) {
  std::vector<Bytes> marks;
  std::vector<BoxRef> top = TopLevel(file);
  for (std::uint64_t offset : ChunkOffsets(file)) {
    std::uint64_t end = offset;
    for (const BoxRef& box : top) {
      if (box.offset <= offset && offset < box.end()) end = box.end();
    }
    marks.push_back(file.substr(offset, std::min<std::uint64_t>(8, end - offset)));
  }
  return marks;
}

::testing::AssertionResult SameBytesAtChunks(const Bytes& before, const Bytes& after) {
  std::vector<Bytes> a = BytesAtChunks(before), b = BytesAtChunks(after);
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure()
           << a.size() << " chunk offsets before, " << b.size() << " after";
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return ::testing::AssertionFailure() << "chunk " << i << " moved";
  }
  return ::testing::AssertionSuccess();
}

Bytes MovieWithoutChunkOffsets(const Bytes& file) {
  BoxRef moov;
  if (!FindPath(file, "moov", &moov)) return "";
  Bytes movie = BoxBytes(file, moov);
  for (const BoxRef& table : ChunkOffsetTables(file, moov)) {
    std::uint64_t from = table.body + 8 - moov.offset;
    movie.replace(from, table.end() - table.body - 8, Bytes(table.end() - table.body - 8, '\0'));
  }
  return movie;
}

std::vector<std::pair<std::string, Bytes>> Items(const Bytes& file) {
  std::vector<std::pair<std::string, Bytes>> items;
  BoxRef ilst;
  if (!FindPath(file, "moov/udta/meta/ilst", &ilst)) return items;
  for (const BoxRef& item : Children(file, ilst)) {
    Bytes data;
    for (const BoxRef& child : Children(file, item)) {
      if (child.type == "data") {
        data = BoxBytes(file, child);
        break;
      }
    }
    items.emplace_back(item.type, data);
  }
  return items;
}

}  // namespace pw::mp4test
