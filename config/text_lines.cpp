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

// Position of the first byte c at or after from, or filled when there is none.
std::size_t NextOf(const TextLines& lines, unsigned char c, std::size_t from) {
  const void* hit = std::memchr(lines.buffer + from, c, lines.filled - from);
  return hit == nullptr
             ? lines.filled
             : static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - lines.buffer);
}

// Brings the places of the rare bytes up to the current position.
void FindRareBytes(TextLines& lines) {
  if (lines.nextCarriageReturn < lines.position) {
    lines.nextCarriageReturn = NextOf(lines, kCarriageReturn, lines.position);
  }
  if (lines.nextEndOfText < lines.position) {
    lines.nextEndOfText = NextOf(lines, kEndOfText, lines.position);
  }
  if (lines.nextZero < lines.position) {
    lines.nextZero = NextOf(lines, 0, lines.position);
  }
}

std::size_t Smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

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
  bool more = false;
  for (;;) {
    const ssize_t got = read(lines.fd, lines.buffer + kept, sizeof lines.buffer - kept);
    if (got > 0) {
      lines.filled += static_cast<std::size_t>(got);
      more = true;
      break;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    break;
  }
  lines.nextCarriageReturn = NextOf(lines, kCarriageReturn, 0);
  lines.nextEndOfText = NextOf(lines, kEndOfText, 0);
  lines.nextZero = NextOf(lines, 0, 0);
  return more;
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
  lines.nextCarriageReturn = 0;
  lines.nextEndOfText = 0;
  lines.nextZero = 0;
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
    // Only a line feed, a carriage return or 0x1A ends a run of ordinary
    // bytes; the places of the last two are known.
    FindRareBytes(lines);
    std::size_t plain =
        Smaller(run, Smaller(lines.nextCarriageReturn, lines.nextEndOfText) - lines.position);
    if (const void* lineFeed = std::memchr(start, kLineFeed, plain)) {
      plain = static_cast<std::size_t>(static_cast<const unsigned char*>(lineFeed) - start);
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

bool TakePlainLine(TextLines& lines, std::size_t room, const char** text, std::size_t* length) {
  if (lines.ended || lines.position >= lines.filled) {
    return false;
  }
  FindRareBytes(lines);
  const std::size_t rare =
      Smaller(lines.nextCarriageReturn, Smaller(lines.nextEndOfText, lines.nextZero));
  const std::size_t limit = Smaller(room, rare - lines.position);
  const unsigned char* start = lines.buffer + lines.position;
  const void* lineFeed = std::memchr(start, kLineFeed, limit);
  if (lineFeed == nullptr) {
    return false;
  }
  const std::size_t taken =
      static_cast<std::size_t>(static_cast<const unsigned char*>(lineFeed) - start) + 1;
  *text = reinterpret_cast<const char*>(start);
  *length = taken;
  lines.position += taken;
  return true;
}

}  // namespace valkoris
