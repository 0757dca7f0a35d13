#include "config/text_lines.h"

#include <cerrno>
#include <cstring>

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

bool LentFromBuffer(const TextLines& lines, const TextLine& line) {
  const char* start = reinterpret_cast<const char*>(lines.buffer);
  return line.text >= start && line.text < start + sizeof lines.buffer;
}

// Keeps the unread bytes and reads more behind them. Returns false when no
// further byte is available (end of file or a read error). The line before
// the current one may still be lent from the buffer: it is copied first.
bool Refill(TextLines& lines) {
  if (lines.ended) {
    return false;
  }
  TextLine& previous = lines.slots[1 - lines.current];
  if (LentFromBuffer(lines, previous)) {
    std::memcpy(previous.storage, previous.text, previous.length);
    previous.text = previous.storage;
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

// The common case without a copy: the next line lies whole in the buffer,
// ends with a line feed within room characters and holds no carriage
// return, 0x1A or zero byte. Then the line is lent from the buffer.
bool LendPlainLine(TextLines& lines, std::size_t room, TextLine& line) {
  if (lines.position >= lines.filled) {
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
  line.text = reinterpret_cast<const char*>(start);
  line.length = taken;
  lines.position += taken;
  return true;
}

// Every other line: copied into the line's own storage, byte rules applied.
void CopyLine(TextLines& lines, std::size_t room, TextLine& line) {
  std::size_t count = 0;
  char* out = line.storage;
  bool ended = false;  // the line feed was read
  while (count < room && !lines.ended) {
    if (lines.position >= lines.filled && !Refill(lines)) {
      lines.ended = true;
      break;
    }
    // Copy a run of ordinary bytes at once. Only a line feed, a carriage
    // return or 0x1A ends such a run; the places of the last two are known.
    const unsigned char* start = lines.buffer + lines.position;
    const std::size_t run = Smaller(lines.filled - lines.position, room - count);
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
      lines.sawEndOfText = true;
      line.endOfText = true;
      break;
    }
    if (byte == kCarriageReturn && LineFeedFollows(lines)) {
      ++lines.position;  // the carriage return of a CR LF pair is dropped
      line.carriageReturnDropped = true;
      continue;
    }
    out[count++] = static_cast<char>(byte);
    ++lines.position;
    if (byte == kLineFeed) {
      ended = true;
      break;
    }
  }
  line.text = out;
  line.length = count;
  line.split = !ended && count == room;
}

}  // namespace

FileOpenResult OpenTextLines(TextLines& lines, const char* path) {
  const FileOpenResult result = OpenRegularFile(path, &lines.fd);
  lines.ended = result != FileOpenResult::kOpened;
  lines.sawEndOfText = false;
  lines.position = 0;
  lines.filled = 0;
  lines.nextCarriageReturn = 0;
  lines.nextEndOfText = 0;
  lines.nextZero = 0;
  for (TextLine& slot : lines.slots) {
    slot.text = slot.storage;
    slot.length = 0;
  }
  lines.current = 0;
  return result;
}

void CloseTextLines(TextLines& lines) {
  if (lines.fd >= 0) {
    close(lines.fd);
  }
  lines.fd = -1;
  lines.ended = true;
}

const TextLine* ReadTextLine(TextLines& lines, std::size_t room) {
  if (lines.ended || room == 0 || room > kMaxLineRoom) {
    return nullptr;
  }
  lines.current = 1 - lines.current;
  TextLine& line = lines.slots[lines.current];
  line.carriageReturnDropped = false;
  line.split = false;
  line.endOfText = false;
  if (!LendPlainLine(lines, room, line)) {
    CopyLine(lines, room, line);
  }
  if (line.length == 0) {
    return nullptr;
  }
  return &line;
}

}  // namespace valkoris
