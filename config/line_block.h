#ifndef VALKORIS_CONFIG_LINE_BLOCK_H
#define VALKORIS_CONFIG_LINE_BLOCK_H

#include <cstddef>
#include <cstdint>

namespace valkoris {

// The bytes of a 64-byte block that the line reader stops at, one bit per
// byte (bit i for byte i). MarkLineBlock makes them the processor's fastest
// way: CMake picks config/line_block_sse2.h or config/line_block_generic.h,
// which text_lines.cpp includes as VALKORIS_LINE_BLOCK_HEADER.
constexpr std::size_t kLineBlockBytes = 64;

struct LineBlock {
  std::uint64_t lineFeeds;
  std::uint64_t separators;  // ";"
  std::uint64_t controls;    // bytes below 0x20 other than the line feed
};

// The marks of a block that the lookup's pass over whole blocks of records
// (config/record_scan.h) takes the records apart by: where lines end and
// fields are separated; the bytes that would need a closer look after a
// line ends or its first field starts (unusual): the line feeds followed by
// a byte that is not a digit 1 to 9 (no client number of a plain record
// begins with one) and the bytes that the first character of a wanted text
// follows (one character, or either of two); and the bytes that stop a
// record's text (a zero byte, or 0x1A, which ends the file), marked only
// when the block holds one. The byte after the block is read too: the
// caller makes sure there is one.
struct RecordBlock {
  std::uint64_t lineFeeds;
  std::uint64_t separators;  // ";"
  std::uint64_t unusual;
  std::uint64_t stops;
};

}  // namespace valkoris

#endif
