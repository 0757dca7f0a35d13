#include "config/text_lines.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

// The marks of a block of bytes, the processor's fastest way (CMake picks
// config/line_block_sse2.h or config/line_block_generic.h).
#include VALKORIS_LINE_BLOCK_HEADER
#include "config/line_pair.h"

namespace valkoris {

namespace {

constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kEndOfText = 0x1A;
constexpr char kFieldSeparator = ';';

// A line of the processor's memory, as its copies move it.
constexpr std::size_t kLineBytes = 64;

// Runs shorter than this, as at the end of a fill, are copied a byte at a
// time rather than by three searches and a copy.
constexpr std::size_t kShortRun = 8;

std::size_t Smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// Where the first c is among the count bytes at text, or count.
std::size_t Find(const unsigned char* text, unsigned char c, std::size_t count) {
  const void* hit = std::memchr(text, c, count);
  return hit == nullptr ? count
                        : static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - text);
}

bool LentFromBuffer(const TextLines& lines, const TextLine& line) {
  const char* start = reinterpret_cast<const char*>(lines.buffer);
  return line.text >= start && line.text < start + sizeof lines.buffer;
}

// Up to room bytes more from the file or the memory behind the buffer's
// first kept bytes; 0 at the end or on a read error. lines.taken counts
// them.
std::size_t Fill(TextLines& lines, std::size_t kept) {
  const std::size_t room = sizeof lines.buffer - kept;
  if (lines.fd < 0) {
    const std::size_t taken =
        Smaller(Smaller(room, lines.memoryPiece), lines.memorySize - lines.taken);
    const unsigned char* from = lines.memory + lines.taken;
    if (taken < kShortRun) {
      for (std::size_t i = 0; i < taken; ++i) {
        lines.buffer[kept + i] = from[i];
      }
    } else {
      std::memcpy(lines.buffer + kept, from, taken);
    }
    lines.taken += taken;
    return taken;
  }
  for (;;) {
    const ssize_t got = read(lines.fd, lines.buffer + kept, room);
    if (got > 0) {
      lines.taken += static_cast<std::size_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return 0;
  }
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
  // The kept bytes go where the bytes read behind them take the same place
  // within a 64-byte line of memory as they have in the file, and so in the
  // system's copy of it: a copy to an address up to 31 bytes past the
  // source's place within its page runs several times slower.
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(lines.buffer) + kept;
  std::size_t front = static_cast<std::size_t>((lines.taken - end) % kLineBytes);
  if (front + kept >= sizeof lines.buffer) {
    front = 0;
  }
  if (kept > 0 && lines.position != front) {
    std::memmove(lines.buffer + front, lines.buffer + lines.position, kept);
  }
  const std::size_t got = Fill(lines, front + kept);
  lines.position = front;
  lines.filled = front + kept + got;
  return got > 0;
}

// True when a line feed follows the carriage return at the current position.
// May refill the buffer, which keeps the carriage return at its front.
bool LineFeedFollows(TextLines& lines) {
  if (lines.position + 1 >= lines.filled && !Refill(lines)) {
    return false;
  }
  return lines.position + 1 < lines.filled && lines.buffer[lines.position + 1] == kLineFeed;
}

// The first two ";" among the count characters at text.
void FindSeparators(const char* text, std::size_t count, int& first, int& second) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const std::size_t one = Find(bytes, kFieldSeparator, count);
  const std::size_t two =
      one < count ? one + 1 + Find(bytes + one + 1, kFieldSeparator, count - one - 1) : count;
  first = one < count ? static_cast<int>(one) : -1;
  second = two < count ? static_cast<int>(two) : -1;
}

// A line that lies whole in the buffer, ends with a line feed within room
// characters and holds no carriage return, 0x1A or zero byte: lent from
// the buffer.
bool LendPlainLine(TextLines& lines, std::size_t room, TextLine& line) {
  const unsigned char* start = lines.buffer + lines.position;
  const std::size_t length = Find(start, kLineFeed, Smaller(lines.filled - lines.position, room));
  if (length == Smaller(lines.filled - lines.position, room) ||
      Find(start, kCarriageReturn, length) < length || Find(start, kEndOfText, length) < length ||
      Find(start, 0, length) < length) {
    return false;
  }
  line.text = reinterpret_cast<const char*>(start);
  line.length = length + 1;
  line.textLength = length + 1;
  FindSeparators(line.text, length, line.firstSeparator, line.secondSeparator);
  lines.position += length + 1;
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
    // return or 0x1A ends such a run.
    const unsigned char* start = lines.buffer + lines.position;
    const std::size_t run = Smaller(lines.filled - lines.position, room - count);
    std::size_t plain = 0;
    if (run < kShortRun) {
      while (plain < run && start[plain] != kLineFeed && start[plain] != kCarriageReturn &&
             start[plain] != kEndOfText) {
        out[count + plain] = static_cast<char>(start[plain]);
        ++plain;
      }
    } else {
      plain = Find(start, kLineFeed, Find(start, kEndOfText, Find(start, kCarriageReturn, run)));
      std::memcpy(out + count, start, plain);
    }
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
  line.textLength = Find(reinterpret_cast<const unsigned char*>(out), 0, count);
  FindSeparators(out, line.textLength, line.firstSeparator, line.secondSeparator);
}

struct BuiltMarks {
  static LineBlock Mark(const unsigned char* data) { return MarkLineBlock(data); }
};

void Reset(TextLines& lines) {
  lines.wide = WideLineBlocks();
  lines.sawEndOfText = false;
  lines.position = 0;
  lines.filled = 0;
  lines.taken = 0;
  for (TextLine& slot : lines.slots) {
    slot.text = slot.storage;
    slot.length = 0;
  }
  lines.current = 0;
}

}  // namespace

FileOpenResult OpenTextLines(TextLines& lines, const char* path) {
  const FileOpenResult result = OpenRegularFile(path, &lines.fd);
  lines.memory = nullptr;
  lines.memorySize = lines.memoryPiece = 0;
  lines.ended = result != FileOpenResult::kOpened;
  Reset(lines);
  return result;
}

void OpenTextMemory(TextLines& lines, const void* data, std::size_t size, std::size_t piece) {
  lines.fd = -1;
  lines.memory = static_cast<const unsigned char*>(data);
  lines.memorySize = size;
  lines.memoryPiece = piece == 0 ? 1 : piece;
  lines.ended = false;
  Reset(lines);
}

void CloseTextLines(TextLines& lines) {
  if (lines.fd >= 0) {
    close(lines.fd);
  }
  lines.fd = -1;
  lines.memory = nullptr;
  lines.ended = true;
}

bool LendLinePair(TextLines& lines, std::size_t firstRoom, std::size_t secondRoom, LentLine& first,
                  LentLine& second) {
  if (lines.wide) {
    return LendLinePairWide(lines, firstRoom, secondRoom, first, second);
  }
  return line_pair::LendPair<BuiltMarks>(lines, firstRoom, secondRoom, first, second);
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
