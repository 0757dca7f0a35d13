#include "config/text_lines.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace valkoris {

namespace {

constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kEndOfText = 0x1A;

// Keeps the unread bytes and reads more behind them. Returns false when no
// further byte is available (end of file or a read error).
bool Refill(TextLines& lines) {
  if (lines.ended) {
    return false;
  }
  const std::size_t kept = lines.filled - lines.position;
  if (kept > 0 && lines.position > 0) {
    std::memmove(lines.buffer, lines.buffer + lines.position, kept);
  }
  lines.position = 0;
  lines.filled = kept;
  for (;;) {
    const ssize_t got = read(lines.fd, lines.buffer + kept, sizeof lines.buffer - kept);
    if (got > 0) {
      lines.filled += static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return false;
  }
}

// True when a line feed follows the carriage return at the current position.
// May refill the buffer, which keeps the carriage return at its front.
bool LineFeedFollows(TextLines& lines) {
  if (lines.position + 1 >= lines.filled && !Refill(lines)) {
    return false;
  }
  return lines.position + 1 < lines.filled && lines.buffer[lines.position + 1] == kLineFeed;
}

}  // namespace

bool OpenTextLines(TextLines& lines, const char* path) {
  lines.fd = open(path, O_RDONLY | O_CLOEXEC);
  lines.ended = false;
  lines.position = 0;
  lines.filled = 0;
  return lines.fd >= 0;
}

void CloseTextLines(TextLines& lines) {
  if (lines.fd >= 0) {
    close(lines.fd);
  }
  lines.fd = -1;
  lines.ended = true;
}

bool ReadTextLine(TextLines& lines, char* out, std::size_t room) {
  std::size_t count = 0;
  while (count < room && !lines.ended) {
    if (lines.position >= lines.filled && !Refill(lines)) {
      lines.ended = true;
      break;
    }
    // Fast path: copy a run of ordinary bytes at once.
    const unsigned char* start = lines.buffer + lines.position;
    std::size_t run = lines.filled - lines.position;
    if (run > room - count) {
      run = room - count;
    }
    std::size_t plain = 0;
    while (plain < run && start[plain] != kLineFeed && start[plain] != kCarriageReturn &&
           start[plain] != kEndOfText) {
      ++plain;
    }
    std::memcpy(out + count, start, plain);
    count += plain;
    lines.position += plain;
    if (plain == run) {
      continue;
    }
    const unsigned char byte = lines.buffer[lines.position];
    if (byte == kEndOfText) {
      lines.ended = true;
      break;
    }
    if (byte == kCarriageReturn && LineFeedFollows(lines)) {
      ++lines.position;  // the carriage return of a CR LF pair is dropped
      continue;
    }
    out[count++] = static_cast<char>(byte);
    ++lines.position;
    if (byte == kLineFeed) {
      break;
    }
  }
  out[count] = '\0';
  return count > 0;
}

}  // namespace valkoris
