#ifndef VALKORIS_CONFIG_LINE_PAIR_H
#define VALKORIS_CONFIG_LINE_PAIR_H

#include <cstddef>
#include <cstdint>

#include "config/line_block.h"
#include "config/text_lines.h"

namespace valkoris {

// How LendLinePair finds a record's two lines by the marks of 64-byte
// blocks, written once for every way of marking them: Marks::Mark(data)
// gives a block's marks. Each file that includes it builds its own copy
// (nothing here is shared between files), so that a file built for a wider
// vector unit keeps its instructions to itself.
namespace line_pair {
namespace {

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
         lines.buffer[from + static_cast<std::size_t>(__builtin_ctzll(controls))] == '\r';
}

// The line at start when it ends with a line feed, or CR LF, within room
// characters in the buffer and holds no other control byte: found block by
// block by the marks of its bytes, the bytes themselves looked at once.
// False for any other line, and for one that reaches into the buffer's last
// block. (A CR LF line is taken only when it fits its room with its
// carriage return counted.)
template <typename Marks>
bool FindLine(const TextLines& lines, std::size_t start, std::size_t room, LentLine& line) {
  const std::size_t limit = (lines.filled - start < room ? lines.filled - start : room);
  int first = -1;
  int second = -1;
  for (std::size_t offset = 0; offset < limit; offset += kLineBlockBytes) {
    if (start + offset + kLineBlockBytes > sizeof lines.buffer) {
      return false;
    }
    const LineBlock block = Marks::Mark(lines.buffer + start + offset);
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
template <typename Marks>
bool FindPair(const TextLines& lines, std::size_t start, std::size_t entryRoom, LentLine& header,
              LentLine& entry) {
  if (start + kLineBlockBytes > sizeof lines.buffer) {
    return false;
  }
  const LineBlock block = Marks::Mark(lines.buffer + start);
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
    return start + one + 1 < lines.filled &&
           FindLine<Marks>(lines, start + one + 1, entryRoom, entry);
  }
  entry = {text + one + 1, two - one, -1, -1, entryControls != 0};
  TakeSeparators((block.separators & FirstBits(two)) >> (one + 1), 0, entry.firstSeparator,
                 entry.secondSeparator);
  return true;
}

template <typename Marks>
bool LendPair(TextLines& lines, std::size_t firstRoom, std::size_t secondRoom, LentLine& first,
              LentLine& second) {
  const std::size_t start = lines.position;
  if (lines.ended || start >= lines.filled) {
    return false;
  }
  // A header line within one block fits its room, and so does an entry
  // line that ends in the same block.
  const bool found =
      (firstRoom >= kLineBlockBytes && secondRoom >= kLineBlockBytes &&
       FindPair<Marks>(lines, start, secondRoom, first, second)) ||
      (FindLine<Marks>(lines, start, firstRoom, first) && start + first.length < lines.filled &&
       FindLine<Marks>(lines, start + first.length, secondRoom, second));
  if (!found) {
    return false;
  }
  lines.position = start + first.length + second.length;
  return true;
}

}  // namespace
}  // namespace line_pair

}  // namespace valkoris

#endif
