#include "config/text_lines.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

// The marks of a block of bytes, the processor's fastest way (CMake picks
// config/line_block_sse2.h or config/line_block_generic.h).
#include VALKORIS_LINE_BLOCK_HEADER

namespace valkoris {

namespace {

constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kEndOfText = 0x1A;
constexpr char kFieldSeparator = ';';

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
// first kept bytes; 0 at the end or on a read error.
std::size_t Fill(TextLines& lines, std::size_t kept) {
  const std::size_t room = sizeof lines.buffer - kept;
  if (lines.fd < 0) {
    const std::size_t taken =
        Smaller(Smaller(room, lines.memoryPiece), lines.memorySize - lines.memoryTaken);
    const unsigned char* from = lines.memory + lines.memoryTaken;
    if (taken < kShortRun) {
      for (std::size_t i = 0; i < taken; ++i) {
        lines.buffer[kept + i] = from[i];
      }
    } else {
      std::memcpy(lines.buffer + kept, from, taken);
    }
    lines.memoryTaken += taken;
    return taken;
  }
  for (;;) {
    const ssize_t got = read(lines.fd, lines.buffer + kept, room);
    if (got > 0) {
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
  if (kept > 0 && lines.position > 0) {
    std::memmove(lines.buffer, lines.buffer + lines.position, kept);
  }
  const std::size_t got = Fill(lines, kept);
  lines.position = 0;
  lines.filled = kept + got;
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

// The first count bits (count below 64).
inline std::uint64_t FirstBits(std::size_t count) { return (std::uint64_t{1} << count) - 1; }

// The position of the lowest marked bit, or -1 when there is none.
inline int Lowest(std::uint64_t bits) { return bits == 0 ? -1 : __builtin_ctzll(bits); }

// Where the first two of the marked separators of a block are, counted from
// the line's start (offset is the block's), unless both are known already.
inline void TakeSeparators(std::uint64_t separators, std::size_t offset, int& first, int& second) {
  if (second >= 0 || separators == 0) {
    return;
  }
  const int base = static_cast<int>(offset);
  if (first < 0) {
    first = base + __builtin_ctzll(separators);
    separators &= separators - 1;
  }
  const int next = Lowest(separators);
  second = next < 0 ? -1 : base + next;
}

// Whether the control bytes marked among a block's bytes at from are a
// single carriage return, the last byte that upTo marks: the one before a
// line feed.
inline bool CarriageReturnAt(const TextLines& lines, std::size_t from, std::uint64_t controls,
                             std::uint64_t upTo) {
  return controls == (upTo ^ (upTo >> 1)) &&
         lines.buffer[from + static_cast<std::size_t>(__builtin_ctzll(controls))] ==
             kCarriageReturn;
}

// The line at start when it ends with a line feed, or CR LF, within room
// characters in the buffer and holds no other control byte: found block by
// block by the marks of its bytes, the bytes themselves looked at once.
// False for any other line, and for one that reaches into the buffer's last
// block. (A CR LF line is taken only when it fits its room with its
// carriage return counted.)
bool FindLine(const TextLines& lines, std::size_t start, std::size_t room, LentLine& line) {
  const std::size_t limit = Smaller(lines.filled - start, room);
  int first = -1;
  int second = -1;
  for (std::size_t offset = 0; offset < limit; offset += kLineBlockBytes) {
    if (start + offset + kLineBlockBytes > sizeof lines.buffer) {
      return false;
    }
    const LineBlock block = MarkLineBlock(lines.buffer + start + offset);
    // The marks before the block's first line feed, or all of them.
    const std::uint64_t before =
        block.lineFeeds == 0 ? ~std::uint64_t{0} : (block.lineFeeds & (0 - block.lineFeeds)) - 1;
    const std::uint64_t controls = block.controls & before;
    // The one control byte allowed: a carriage return right before the
    // line feed, in the same block.
    if (controls != 0 &&
        (block.lineFeeds == 0 || !CarriageReturnAt(lines, start + offset, controls, before))) {
      return false;
    }
    TakeSeparators(block.separators & before, offset, first, second);
    if (block.lineFeeds != 0) {
      const std::size_t length =
          offset + static_cast<std::size_t>(__builtin_ctzll(block.lineFeeds));
      if (length >= limit) {
        return false;
      }
      line = {reinterpret_cast<const char*>(lines.buffer + start), length + 1, first, second,
              controls != 0};
      return true;
    }
  }
  return false;
}

// The lines of a record at start, the header line within one block: found
// by one look at the block's marks, the entry line too when it ends in the
// same block, by FindLine otherwise.
bool FindPair(const TextLines& lines, std::size_t start, std::size_t entryRoom, LentLine& header,
              LentLine& entry) {
  if (start + kLineBlockBytes > sizeof lines.buffer) {
    return false;
  }
  const LineBlock block = MarkLineBlock(lines.buffer + start);
  const std::size_t filled = lines.filled - start;
  const std::uint64_t inside = filled >= kLineBlockBytes ? ~std::uint64_t{0} : FirstBits(filled);
  const std::uint64_t lineFeeds = block.lineFeeds & inside;
  if (lineFeeds == 0) {
    return false;
  }
  const std::size_t one = static_cast<std::size_t>(__builtin_ctzll(lineFeeds));
  const std::uint64_t later = lineFeeds & (lineFeeds - 1);
  const std::size_t two =
      later == 0 ? kLineBlockBytes : static_cast<std::size_t>(__builtin_ctzll(later));
  const std::uint64_t headerControls = block.controls & FirstBits(one);
  if (headerControls != 0 && !CarriageReturnAt(lines, start, headerControls, FirstBits(one))) {
    return false;
  }
  const char* text = reinterpret_cast<const char*>(lines.buffer + start);
  header = {text, one + 1, -1, -1, headerControls != 0};
  TakeSeparators(block.separators & FirstBits(one), 0, header.firstSeparator,
                 header.secondSeparator);
  const std::uint64_t entryControls =
      later == 0 ? 0 : block.controls & FirstBits(two) & ~FirstBits(one + 1);
  if (later == 0 ||
      (entryControls != 0 && !CarriageReturnAt(lines, start, entryControls, FirstBits(two)))) {
    return start + one + 1 < lines.filled && FindLine(lines, start + one + 1, entryRoom, entry);
  }
  entry = {text + one + 1, two - one, -1, -1, entryControls != 0};
  TakeSeparators((block.separators & FirstBits(two)) >> (one + 1), 0, entry.firstSeparator,
                 entry.secondSeparator);
  return true;
}

void Reset(TextLines& lines) {
  lines.sawEndOfText = false;
  lines.position = 0;
  lines.filled = 0;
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
  lines.memorySize = lines.memoryTaken = lines.memoryPiece = 0;
  lines.ended = result != FileOpenResult::kOpened;
  Reset(lines);
  return result;
}

void OpenTextMemory(TextLines& lines, const void* data, std::size_t size, std::size_t piece) {
  lines.fd = -1;
  lines.memory = static_cast<const unsigned char*>(data);
  lines.memorySize = size;
  lines.memoryTaken = 0;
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
  const std::size_t start = lines.position;
  if (lines.ended || start >= lines.filled) {
    return false;
  }
  // A header line within one block fits its room, and so does an entry
  // line that ends in the same block.
  const bool found =
      (firstRoom >= kLineBlockBytes && secondRoom >= kLineBlockBytes &&
       FindPair(lines, start, secondRoom, first, second)) ||
      (FindLine(lines, start, firstRoom, first) && start + first.length < lines.filled &&
       FindLine(lines, start + first.length, secondRoom, second));
  if (!found) {
    return false;
  }
  lines.position = start + first.length + second.length;
  return true;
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
