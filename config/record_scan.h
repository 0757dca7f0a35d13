#ifndef VALKORIS_CONFIG_RECORD_SCAN_H
#define VALKORIS_CONFIG_RECORD_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/line_block.h"
#include "config/line_pair.h"
#include "config/record_format.h"
#include "config/text_lines.h"

namespace valkoris {

// The lookup's pass over the records it refuses, at the speed of the
// block marks (config/line_block.h): a record whose two lines lie in the
// reader's buffer, each ending within the 64 bytes from its start, and
// whose fields lie plainly between their separators is refused, or not,
// by a few comparisons, without being taken apart by the general rules
// (config/ini_lookup.cpp). The pass is written once for every way of
// marking the blocks (Marks::Mark(data) gives a block's marks); each file
// that includes this builds its own copy of the code, so that a file
// built for a wider vector unit keeps its instructions to itself.
namespace record_scan {

// What a lookup asks for, with the lengths of its texts.
struct Wanted {
  const char* section;
  std::size_t sectionLength;
  const char* key;
  std::size_t keyLength;
  std::int32_t mandant;
  bool byBlocks;  // records may be passed by whole blocks (PassRefusedBlocks)
};

// A text that PassRefusedBlocks can look for: one without a separator or
// a line feed (and, being a C text, without a zero byte), so that where it
// is a field it stands whole between two separators of one line.
inline bool BlockText(const char* text, std::size_t length) {
  return std::memchr(text, ';', length) == nullptr && std::memchr(text, '\n', length) == nullptr;
}

// Whether a lookup may pass records by whole blocks: one for client number
// 0 (the programs' own), a key to look for, and a section that is empty or
// one to look for.
inline Wanted MakeWanted(const char* section, std::size_t sectionLength, const char* key,
                         std::size_t keyLength, std::int32_t mandant) {
  const bool byBlocks = mandant == 0 && keyLength > 0 && BlockText(key, keyLength) &&
                        BlockText(section, sectionLength);
  return {section, sectionLength, key, keyLength, mandant, byBlocks};
}

namespace {

// A blank, or one of tab, line feed, vertical tab, form feed, carriage return.
inline bool IsNumberSpace(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

// Reads a client number from at most length characters of text: leading
// white space, an optional sign, decimal digits accumulated modulo 2^32;
// no digits give 0.
inline std::int32_t ParseClientNumberIn(const char* text, std::size_t length) {
  std::size_t i = 0;
  while (i < length && IsNumberSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t number = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) {
    number = 0u - number;
  }
  // Read the 32 bits as two's complement without relying on a narrowing cast.
  if (number <= 0x7FFFFFFFu) {
    return static_cast<std::int32_t>(number);
  }
  return -static_cast<std::int32_t>(~number) - 1;
}

// ParseClientNumberIn, the common number (at most 9 digits and nothing
// else) read by a shorter way.
inline std::int32_t ClientNumberIn(const char* text, std::size_t length) {
  if (length <= 9) {
    std::uint32_t number = 0;
    std::size_t i = 0;
    for (; i < length; ++i) {
      const std::uint32_t digit = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) -
                                  static_cast<std::uint32_t>('0');
      if (digit > 9) {
        break;
      }
      number = number * 10u + digit;
    }
    if (i == length) {
      return static_cast<std::int32_t>(number);
    }
  }
  return ParseClientNumberIn(text, length);
}

// Whether a lent record is one whose fields lie plainly between its
// separators (two in each line, apart; a client number of 1 to 11
// characters; a key within its room) and which is not accepted: decided
// without taking it apart by the general rules, with the same outcome.
// lastMandant is then its client number.
inline bool PlainlyRefused(const LentLine& header, const LentLine& entry, const Wanted& wanted,
                           std::int32_t& lastMandant) {
  const int h1 = header.firstSeparator;
  const int h2 = header.secondSeparator;
  const int e1 = entry.firstSeparator;
  const int e2 = entry.secondSeparator;
  if (h2 <= h1 + 1 || e1 <= 0 || e1 >= static_cast<int>(kClientNumberBytes) || e2 <= e1 + 1 ||
      e2 - e1 - 1 >= static_cast<int>(kFieldBytes)) {
    return false;
  }
  const std::size_t sectionLength = static_cast<std::size_t>(h2 - h1 - 1);
  if (sectionLength == wanted.sectionLength &&
      std::memcmp(header.text + h1 + 1, wanted.section, sectionLength) == 0) {
    return false;
  }
  const std::size_t keyLength = static_cast<std::size_t>(e2 - e1 - 1);
  if (keyLength == wanted.keyLength &&
      std::memcmp(entry.text + e1 + 1, wanted.key, keyLength) == 0) {
    return false;
  }
  const std::int32_t mandant = ClientNumberIn(entry.text, static_cast<std::size_t>(e1));
  if (mandant == wanted.mandant) {
    return false;
  }
  lastMandant = mandant;
  return true;
}

// The bits below count, all 64 from 64 on.
inline std::uint64_t Below(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The first two of the marked separators, -1 for each that is not there.
inline void TakeTwo(std::uint64_t separators, int& first, int& second) {
  first = separators == 0 ? -1 : __builtin_ctzll(separators);
  separators &= separators - 1;
  second = separators == 0 ? -1 : __builtin_ctzll(separators);
}

// The line at the start of a block's marks when its line feed is among
// them (lineFeeds: those inside the filled bytes) and no control byte but
// a carriage return right before it is: the line at text.
inline bool ShortLine(const LineBlock& block, std::uint64_t lineFeeds, const char* text,
                      LentLine& line) {
  if (lineFeeds == 0) {
    return false;
  }
  const std::size_t end = static_cast<std::size_t>(__builtin_ctzll(lineFeeds));
  const std::uint64_t before = Below(end);
  const std::uint64_t controls = block.controls & before;
  if (controls != 0 && (controls != (before ^ (before >> 1)) || text[end - 1] != '\r')) {
    return false;
  }
  TakeTwo(block.separators & before, line.firstSeparator, line.secondSeparator);
  line.text = text;
  line.length = end + 1;
  line.carriageReturn = controls != 0;
  return true;
}

// The marks of the 64 bytes at offset, and which of them are filled.
template <typename Marks>
inline bool MarkAt(const TextLines& lines, std::size_t offset, LineBlock& block,
                   std::uint64_t& filled) {
  if (offset + kLineBlockBytes > sizeof lines.buffer || offset >= lines.filled) {
    return false;
  }
  block = Marks::Mark(lines.buffer + offset);
  filled =
      lines.filled - offset >= kLineBlockBytes ? ~std::uint64_t{0} : Below(lines.filled - offset);
  return true;
}

// A line of a block that is plain by its marks: it starts at bit start of
// the block (its text at text + start), its line feed is the first of
// lineFeeds, it holds no control byte but a carriage return right before
// the line feed, and two separators apart. end and the separators are
// bits of the block.
struct PlainLine {
  std::size_t end;
  std::size_t first;
  std::size_t second;
};

inline bool IsPlainLine(const LineBlock& block, std::uint64_t lineFeeds, const char* text,
                        std::size_t start, PlainLine& line) {
  if (lineFeeds == 0) {
    return false;
  }
  line.end = static_cast<std::size_t>(__builtin_ctzll(lineFeeds));
  const std::uint64_t inside = Below(line.end) & ~Below(start);
  const std::uint64_t controls = block.controls & inside;
  if (controls != 0 &&
      (controls != (Below(line.end) ^ Below(line.end - 1)) || text[line.end - 1] != '\r')) {
    return false;
  }
  const std::uint64_t separators = block.separators & inside;
  const std::uint64_t rest = separators & (separators - 1);
  if (rest == 0) {
    return false;
  }
  line.first = static_cast<std::size_t>(__builtin_ctzll(separators));
  line.second = static_cast<std::size_t>(__builtin_ctzll(rest));
  return line.second != line.first + 1;
}

// For a lookup of client number 0, the common record looked at by its
// marks alone, its header line in the block at offset (marked in block,
// filled: the marks of filled bytes), its entry line in the same block or
// in the blocks from its start on: whether both lines are plain, its
// client number is 1 to 9 characters that begin with a digit other than 0
// (never 0, so never accepted by it), and neither its section nor its key
// is the one wanted. Then it is refused as PlainlyRefused refuses it;
// length is its length, and its client number, not read here, is the
// clientLength characters at client.
template <typename Marks>
inline bool RefusedByMarks(const TextLines& lines, std::size_t offset, const LineBlock& block,
                           std::uint64_t filled, const Wanted& wanted, std::size_t& length,
                           const char*& client, std::size_t& clientLength) {
  const char* const text = reinterpret_cast<const char*>(lines.buffer) + offset;
  const std::uint64_t lineFeeds = block.lineFeeds & filled;
  PlainLine header;
  if (!IsPlainLine(block, lineFeeds, text, 0, header)) {
    return false;
  }
  const std::uint64_t later = lineFeeds & ~Below(header.end + 1);
  // The entry line's separators and line end, counted from its start.
  std::size_t e1;
  std::size_t e2;
  std::size_t entryLength;
  const std::size_t entryStart = header.end + 1;
  if (later != 0) {
    PlainLine entry;
    if (!IsPlainLine(block, later, text, entryStart, entry)) {
      return false;
    }
    e1 = entry.first - entryStart;
    e2 = entry.second - entryStart;
    entryLength = entry.end + 1 - entryStart;
  } else {
    LineBlock entryBlock;
    std::uint64_t entryFilled;
    if (!MarkAt<Marks>(lines, offset + entryStart, entryBlock, entryFilled)) {
      return false;
    }
    const std::uint64_t entryFeeds = entryBlock.lineFeeds & entryFilled;
    if (entryFeeds != 0) {
      // The entry line ends in the block that starts with it.
      PlainLine entry;
      if (!IsPlainLine(entryBlock, entryFeeds, text + entryStart, 0, entry)) {
        return false;
      }
      e1 = entry.first;
      e2 = entry.second;
      entryLength = entry.end + 1;
    } else {
      // It ends in a later block (a long value): found block by block.
      LentLine entry;
      if (!line_pair::FindLine<Marks>(lines, offset + entryStart, kEntryLineRoom, entry) ||
          entry.firstSeparator < 0 || entry.secondSeparator <= entry.firstSeparator + 1) {
        return false;
      }
      e1 = static_cast<std::size_t>(entry.firstSeparator);
      e2 = static_cast<std::size_t>(entry.secondSeparator);
      entryLength = entry.length;
    }
  }
  const char* const entryText = text + entryStart;
  const unsigned leading = static_cast<unsigned>(static_cast<unsigned char>(entryText[0])) - '1';
  if (e1 == 0 || e1 > 9 || leading > 8 || e2 - e1 - 1 >= kFieldBytes) {
    return false;
  }
  const std::size_t sectionLength = header.second - header.first - 1;
  const std::size_t keyLength = e2 - e1 - 1;
  if ((sectionLength == wanted.sectionLength &&
       std::memcmp(text + header.first + 1, wanted.section, sectionLength) == 0) ||
      (keyLength == wanted.keyLength &&
       std::memcmp(entryText + e1 + 1, wanted.key, keyLength) == 0)) {
    return false;
  }
  length = entryStart + entryLength;
  client = entryText;
  clientLength = e1;
  return true;
}

// The 64 marks from bit start (below 64) of two consecutive blocks' marks.
inline std::uint64_t MarksFrom(std::uint64_t low, std::uint64_t high, std::size_t start) {
  return (low >> start) | ((high << 1) << (63 - start));
}

// The plain line (IsPlainLine) from bit start (below 64) of two
// consecutive blocks' marks, ending within 64 bytes of its start: its
// line feed and first two separators, counted from its start. text is
// the line's text.
inline bool PlainLineFrom(const LineBlock& low, const LineBlock& high, std::size_t start,
                          const char* text, std::size_t& end, std::size_t& first,
                          std::size_t& second) {
  const std::uint64_t feeds = MarksFrom(low.lineFeeds, high.lineFeeds, start);
  if (feeds == 0) {
    return false;
  }
  end = static_cast<std::size_t>(__builtin_ctzll(feeds));
  const std::uint64_t inside = Below(end);
  if ((low.controls | high.controls) != 0) {
    const std::uint64_t controls = MarksFrom(low.controls, high.controls, start) & inside;
    if (controls != 0 && (controls != std::uint64_t{1} << (end - 1) || text[end - 1] != '\r')) {
      return false;
    }
  }
  const std::uint64_t separators = MarksFrom(low.separators, high.separators, start) & inside;
  const std::uint64_t rest = separators & (separators - 1);
  if (rest == 0) {
    return false;
  }
  first = static_cast<std::size_t>(__builtin_ctzll(separators));
  second = static_cast<std::size_t>(__builtin_ctzll(rest));
  return second != first + 1;
}

// For a lookup of client number 0, passes the records from offset at on
// that RefusedByMarks refuses and whose two lines each end within 64 bytes
// of their start, marking each block of the buffer once: the lines are
// walked through the marks of two consecutive blocks, the next line
// starting in the first. Only whole blocks inside the filled bytes are
// marked. Returns the offset of the first record not passed, or of the
// first one from offset stop on; lineNumber counts the passed records'
// lines, and client and clientLength are the last passed one's client
// number, as RefusedByMarks gives them.
template <typename Marks>
__attribute__((noinline)) std::size_t PassPlainRecords(const TextLines& lines, std::size_t at,
                                                       std::size_t stop, const Wanted& wanted,
                                                       long& lineNumber, const char*& client,
                                                       std::size_t& clientLength) {
  const std::size_t limit = lines.filled < sizeof lines.buffer ? lines.filled : sizeof lines.buffer;
  if (at + 2 * kLineBlockBytes > limit) {
    return at;
  }
  const char* const bytes = reinterpret_cast<const char*>(lines.buffer);
  LineBlock low = Marks::Mark(lines.buffer + at);
  LineBlock high = Marks::Mark(lines.buffer + at + kLineBlockBytes);
  // The blocks start at base, the next line at base + start (start < 64).
  std::size_t base = at;
  std::size_t start = 0;
  std::size_t passed = 0;
  const char* lastClient = client;
  std::size_t lastClientLength = clientLength;
  // Moves the blocks on when the next line starts in the second; false
  // when its successor is not whole in the filled bytes.
  const auto next = [&](std::size_t lineLength) {
    start += lineLength;
    if (start < kLineBlockBytes) {
      return true;
    }
    if (base + 3 * kLineBlockBytes > limit) {
      return false;
    }
    low = high;
    high = Marks::Mark(lines.buffer + base + 2 * kLineBlockBytes);
    base += kLineBlockBytes;
    start -= kLineBlockBytes;
    return true;
  };
  std::size_t record = at;
  for (;;) {
    std::size_t end;
    std::size_t first;
    std::size_t second;
    const char* text = bytes + base + start;
    if (!PlainLineFrom(low, high, start, text, end, first, second) ||
        (second - first - 1 == wanted.sectionLength &&
         std::memcmp(text + first + 1, wanted.section, wanted.sectionLength) == 0) ||
        !next(end + 1)) {
      break;
    }
    text = bytes + base + start;
    if (!PlainLineFrom(low, high, start, text, end, first, second)) {
      break;
    }
    const unsigned leading = static_cast<unsigned>(static_cast<unsigned char>(text[0])) - '1';
    if (first == 0 || first > 9 || leading > 8 ||
        (second - first - 1 == wanted.keyLength &&
         std::memcmp(text + first + 1, wanted.key, wanted.keyLength) == 0)) {
      break;
    }
    lastClient = text;
    lastClientLength = first;
    ++passed;
    record = base + start + end + 1;
    if (record >= stop || !next(end + 1)) {
      break;
    }
  }
  client = lastClient;
  clientLength = lastClientLength;
  lineNumber += 2 * static_cast<long>(passed);
  return record;
}

// Whether text (length characters) and a separator follow the byte at
// offset, all before limit; true too when they would reach limit, where it
// cannot be told.
inline bool FollowedBy(const unsigned char* bytes, std::size_t offset, std::size_t limit,
                       const char* text, std::size_t length) {
  return offset + 1 + length >= limit ||
         (std::memcmp(bytes + offset + 1, text, length) == 0 && bytes[offset + 1 + length] == ';');
}

// Whether a line after one of feeds (line feeds of the block at offset)
// does not begin with a digit 1 to 9, or the wanted key, or the wanted
// section, and a separator follow one of the first separators of its lines
// (firsts).
inline bool UnusualLine(const unsigned char* bytes, std::size_t offset, std::uint64_t feeds,
                        std::uint64_t firsts, std::size_t limit, const Wanted& wanted) {
  for (; feeds != 0; feeds &= feeds - 1) {
    const unsigned char c = bytes[offset + static_cast<std::size_t>(__builtin_ctzll(feeds)) + 1];
    if (static_cast<unsigned char>(c - '1') > 8) {
      return true;
    }
  }
  for (; firsts != 0; firsts &= firsts - 1) {
    const std::size_t at = offset + static_cast<std::size_t>(__builtin_ctzll(firsts));
    if (FollowedBy(bytes, at, limit, wanted.key, wanted.keyLength) ||
        (wanted.sectionLength != 0 &&
         FollowedBy(bytes, at, limit, wanted.section, wanted.sectionLength))) {
      return true;
    }
  }
  return false;
}

// The offset of the last line feed among the bytes from from up to end,
// which hold one.
inline std::size_t LastLineFeed(const unsigned char* bytes, std::size_t from, std::size_t end) {
  std::size_t at = end;
  while (at > from && bytes[at - 1] != '\n') {
    --at;
  }
  return at - 1;
}

// The whole blocks from offset at on that pass, as PassRefusedBlocks
// judges them, up to limit (kSection: a section is wanted, which is looked
// for too): returns the end of the last one (at when none passes) and
// counts the line feeds in them. The marks of a block read the byte after
// it, which must lie in the buffer.
template <typename Marks, bool kSection>
std::size_t PassingBlocksEnd(const unsigned char* bytes, std::size_t at, std::size_t limit,
                             const Wanted& wanted, long& lineFeeds) {
  const unsigned char keyFirst = static_cast<unsigned char>(wanted.key[0]);
  const unsigned char sectionFirst =
      kSection ? static_cast<unsigned char>(wanted.section[0]) : keyFirst;
  // What runs from one block into the next: its line feeds (the record at
  // at starts a line, as if a line feed ended the bytes before it), the
  // carries of the two additions, and the client numbers' runs.
  std::uint64_t lastFeeds = std::uint64_t{1} << 63;
  std::uint64_t firstCarry = 0;
  std::uint64_t secondCarry = 0;
  std::uint64_t lastRuns = 0;
  long feeds = 0;
  const unsigned char* block = bytes + at;
  const unsigned char* const lastBlock = bytes + (limit - kLineBlockBytes);
  RecordBlock marks = {0, 0, 0, 0};
  std::uint64_t runs = 0;
  // A block that passes: what runs from it into the next.
  const auto passed = [&]() {
    lastFeeds = marks.lineFeeds;
    lastRuns = runs;
    feeds += Marks::Count(marks.lineFeeds);
  };
  for (;;) {
    // The blocks are judged here without a call, so that the compiler can
    // keep the loop's values in registers; a block with a wanted text's
    // first character after a line's first separator is looked at after it.
    std::uint64_t failed = 0;
    std::uint64_t firstMarkers = 0;
    for (; block <= lastBlock; block += kLineBlockBytes) {
      marks = Marks::template Records<kSection>(block, keyFirst, sectionFirst);
      const std::uint64_t markers = marks.lineFeeds | marks.separators;
      const std::uint64_t others = ~markers;
      const std::uint64_t starts = (marks.lineFeeds << 1) | (lastFeeds >> 63);
      // The carry from each line's start clears the bytes before its first
      // marker and sets that marker: the bits it changed are the line's
      // client number and the separator after it. A carry that ran out of
      // the block before goes on into this one at bit 0, where no line
      // starts then (that block did not end with a line feed), so it is
      // added with the starts; it runs out of this one when the last byte
      // was no marker and was cleared.
      const std::uint64_t firstSum = others + (starts | firstCarry);
      firstCarry = (others & ~firstSum) >> 63;
      runs = firstSum ^ others;
      firstMarkers = firstSum & markers;
      // With the first markers taken for other bytes, the carry sets the
      // second marker of each line (in a block that passes, its carry out
      // never meets a line feed at the end of the block, which is no first
      // marker there).
      const std::uint64_t secondOthers = others | firstMarkers;
      const std::uint64_t secondSum = secondOthers + (starts | secondCarry);
      secondCarry = (secondOthers & ~secondSum) >> 63;
      const std::uint64_t secondMarkers = secondSum & markers;
      // A client number of 10 characters or more is a run of 11 bits or
      // more: two of its bits 10 apart (two runs of lines that short are
      // taken for one, too).
      failed = marks.stops | ((firstMarkers | secondMarkers) & marks.lineFeeds) |
               (runs & ((runs << 10) | (lastRuns >> 54))) |
               ((marks.lineFeeds | lastFeeds) == 0 ? 1 : 0);
      if ((failed | ((marks.lineFeeds | firstMarkers) & marks.unusual)) != 0) {
        break;
      }
      passed();
    }
    if (block > lastBlock || failed != 0 ||
        UnusualLine(bytes, static_cast<std::size_t>(block - bytes), marks.lineFeeds & marks.unusual,
                    firstMarkers & marks.unusual, limit, wanted)) {
      break;
    }
    // Lines that begin with a digit 1 to 9, and the wanted texts' first
    // characters but not the texts: the block passes.
    passed();
    block += kLineBlockBytes;
  }
  lineFeeds = feeds;
  return static_cast<std::size_t>(block - bytes);
}

// The lookup's pass over whole blocks of records: from offset at (where a
// record starts) on, the buffer's blocks are marked in turn and their
// records judged all at once by bit operations on the marks, without
// walking the lines. A block passes when each line in it
//   - has two separators, so that its section is not empty: the first two
//     markers (";" or line feed) after its start are ";" (two additions
//     find them for every line at once, the carry from each line's start
//     running over the bytes that are no marker);
//   - starts with a digit 1 to 9 and has its first ";" within the next 9
//     characters, so that its client number, read from the digits before
//     it, is not 0;
//   - does not run through two blocks without a line feed (a line is at
//     most 191 bytes, within its room);
//   - has neither the wanted key nor the wanted section (when one is
//     wanted) and a ";" right after its first ";" (looked at closer only
//     where the text's first character follows it);
// and the block holds no zero byte or 0x1A. Every record in such blocks is
// refused: neither its section nor its key is the wanted one, and its
// client number is not 0. The rules hold for header and entry lines alike,
// so that neither needs to be told from the other; a file whose lines do
// not all look so is passed by the other ways.
//
// Returns the offset of the first record not passed: the end of the last
// record before the first block that does not pass, or before the end of
// the bytes read. lineNumber counts the passed lines; client and
// clientLength are the last passed record's client number, as
// RefusedByMarks gives them; stopped is the end of the block at which the
// pass stopped.
template <typename Marks>
__attribute__((noinline)) std::size_t PassRefusedBlocks(const TextLines& lines, std::size_t at,
                                                        const Wanted& wanted, long& lineNumber,
                                                        const char*& client,
                                                        std::size_t& clientLength,
                                                        std::size_t& stopped) {
  // The marks of a block read the byte after it: the last byte read is
  // never in a block.
  const std::size_t filled =
      lines.filled < sizeof lines.buffer ? lines.filled : sizeof lines.buffer;
  if (filled < at + kLineBlockBytes + 1) {
    stopped = at + kLineBlockBytes;
    return at;
  }
  const std::size_t limit = filled - 1;
  const unsigned char* const bytes = lines.buffer;
  long lineFeeds = 0;
  const std::size_t passed =
      wanted.sectionLength != 0
          ? PassingBlocksEnd<Marks, true>(bytes, at, limit, wanted, lineFeeds)
          : PassingBlocksEnd<Marks, false>(bytes, at, limit, wanted, lineFeeds);
  stopped = passed + kLineBlockBytes;
  if (lineFeeds < 2) {
    return at;
  }
  // The passed blocks end inside a line: the last passed record ends with
  // the last line feed in them when their lines are even, else with the
  // one before that.
  std::size_t end = LastLineFeed(bytes, at, passed);
  if (lineFeeds % 2 != 0) {
    end = LastLineFeed(bytes, at, end);
    --lineFeeds;
  }
  // Its entry line starts after the line feed before that; its first ";"
  // is among its first 10 bytes.
  const std::size_t entry = LastLineFeed(bytes, at, end) + 1;
  client = reinterpret_cast<const char*>(bytes + entry);
  clientLength =
      static_cast<std::size_t>(static_cast<const char*>(std::memchr(client, ';', 10)) - client);
  lineNumber += lineFeeds;
  return end + 1;
}

// Passes the records from the reader's position on that are plainly
// refused (their lines counted, lastMandant kept), and lends the next
// record when it is a short one too. Returns false when the next record
// is not short; the reader then stands at it.
template <typename Marks>
bool LendRecord(TextLines& lines, const Wanted& wanted, LentLine& header, LentLine& entry,
                long& lineNumber, std::int32_t& lastMandant) {
  if (lines.ended) {
    return false;
  }
  std::size_t at = lines.position;
  const char* const text = reinterpret_cast<const char*>(lines.buffer);
  // The lines are found in these, not in the caller's, which the compiler
  // would have to take for the reader's fields.
  LentLine first;
  LentLine second;
  // The client number of the last record refused by its marks alone, read
  // only when another record's outcome may need it.
  const char* client = nullptr;
  std::size_t clientLength = 0;
  const bool zeroWanted = wanted.mandant == 0;
  // After a pass that passed nothing the next few records are looked at
  // one by one.
  unsigned oneByOne = 0;
  // Where the pass over whole blocks is tried next: at once, and after it
  // stopped, behind the block it stopped at.
  std::size_t blocksFrom = wanted.byBlocks ? at : ~std::size_t{0};
  for (;;) {
    if (at >= blocksFrom) {
      at =
          PassRefusedBlocks<Marks>(lines, at, wanted, lineNumber, client, clientLength, blocksFrom);
    }
    if (zeroWanted) {
      if (oneByOne == 0) {
        const long before = lineNumber;
        at = PassPlainRecords<Marks>(lines, at, blocksFrom, wanted, lineNumber, client,
                                     clientLength);
        if (lineNumber == before) {
          oneByOne = 8;
        }
      } else {
        --oneByOne;
      }
    }
    LineBlock block;
    std::uint64_t filled;
    if (!MarkAt<Marks>(lines, at, block, filled)) {
      break;
    }
    const std::uint64_t lineFeeds = block.lineFeeds & filled;
    std::size_t length;
    if (zeroWanted &&
        RefusedByMarks<Marks>(lines, at, block, filled, wanted, length, client, clientLength)) {
      at += length;
      lineNumber += 2;
      continue;
    }
    if (client != nullptr) {
      lastMandant = ClientNumberIn(client, clientLength);
      client = nullptr;
    }
    if (!ShortLine(block, lineFeeds, text + at, first)) {
      break;
    }
    const std::size_t next = at + first.length;
    const std::uint64_t later = lineFeeds & (lineFeeds - 1);
    if (later != 0) {
      // The entry line ends in the same block: its marks, shifted to its start.
      const LineBlock shifted = {block.lineFeeds >> first.length, block.separators >> first.length,
                                 block.controls >> first.length};
      if (!ShortLine(shifted, later >> first.length, text + next, second)) {
        break;
      }
    } else if (!line_pair::FindLine<Marks>(lines, next, kEntryLineRoom, second)) {
      break;
    }
    at = next + second.length;
    lineNumber += 2;
    if (!PlainlyRefused(first, second, wanted, lastMandant)) {
      lines.position = at;
      header = first;
      entry = second;
      return true;
    }
  }
  if (client != nullptr) {
    lastMandant = ClientNumberIn(client, clientLength);
  }
  lines.position = at;
  return false;
}

}  // namespace

}  // namespace record_scan

}  // namespace valkoris

#endif
