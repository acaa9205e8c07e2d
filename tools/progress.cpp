/*
 * Turns running byte counts into a progress line on standard error, spaced out by the clock and by
 * whether a console is there to redraw it.
 */
#include "tools/progress.h"

#include <cstdio>

#include "tools/wav_header.h"

namespace pwdrive {

std::string Seconds(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(bytes) / kBytesPerSecond);
  return text;
}

Progress::Progress(bool lengthKnown, std::uint64_t total) : known_(lengthKnown), total_(total) {
  DWORD mode = 0;
  // GetConsoleMode fails on a file or a pipe, so its success alone tells a console.
  console_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void Progress::Update(std::uint64_t sent, bool last) {
  ULONGLONG now = GetTickCount64();
  // In a console the line is redrawn; into a file or pipe a line goes at most once a second.
  ULONGLONG every = console_ ? 100 : 1000;
  if (printed_ && (last ? sent == lastSent_ : now - lastAt_ < every)) return;
  lastAt_ = now;
  lastSent_ = sent;
  printed_ = true;
  std::string line = "sent " + WithThousands(sent) + " bytes (" + Seconds(sent) + ")";
  if (known_) {
    // An input of length zero counts as complete, which also avoids dividing by zero. The division
    // rounds down: 199 of 200 bytes shows 99%.
    unsigned percent = total_ ? static_cast<unsigned>(sent * 100 / total_) : 100;
    line += " of " + WithThousands(total_) + " (" + Seconds(total_) + "), " +
            std::to_string(percent) + "%";
  }
  if (console_) {
    std::fprintf(stderr, "\r%s   ", line.c_str());
    if (last) std::fputc('\n', stderr);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void Progress::Interrupt() {
  // Only a console leaves the line open; elsewhere each line has already ended.
  if (console_ && printed_) std::fputc('\n', stderr);
}

}  // namespace pwdrive
